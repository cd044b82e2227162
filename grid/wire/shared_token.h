#pragma once

// The shared grid secret. It only ever keys the handshake's HMAC: it is never sent, logged or
// written to a file.

#include "core/outcome.h"

#include <QByteArray>

namespace kivo::grid {

inline constexpr qsizetype minimumTokenBytes = 16;

// KIVO_GRID_TOKEN as UTF-8, untrimmed, at least 16 bytes; an absent variable counts as empty.
Outcome<QByteArray> tokenFromEnvironment();

} // namespace kivo::grid
