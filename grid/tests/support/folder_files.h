#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kivo::test {

// The bytes of a file; a test failure when it cannot be read.
QByteArray readAll(const QString& path);

// Writes a file, creating its folder; a test failure when it cannot be written.
void writeAll(const QString& path, const QByteArray& bytes);

// Every file below `folder` (hidden ones included) as '/'-separated relative paths, sorted.
QStringList filesBelow(const QString& folder);

} // namespace kivo::test
