#pragma once

#include "core/outcome.h"

#include <QByteArray>

namespace kivo {

// Turns the line-based RPT layout into a comma-separated table: the '!' line becomes the
// header and every later '*' line a row, each followed by LF; other lines are dropped.
// A failure message names the line but not the file; the caller adds the source.
Outcome<QByteArray> rebuildRptTable(const QByteArray& bytes);

} // namespace kivo
