#pragma once

#include <QByteArray>
#include <QString>

namespace kivo::storage {

// Lower-case hexadecimal SHA-256 of a file's whole content; empty when it cannot be opened or
// is no regular file. A FIFO or device is never read, so the hash always ends.
QString fileSha256(const QString& path);

// As fileSha256, of the regular file open at `descriptor`, read from its start up to the size
// it had when the hash began; empty when it cannot be read.
QString openFileSha256(int descriptor);

// Lower-case hexadecimal SHA-256 of bytes already read.
QString bytesSha256(const QByteArray& bytes);

} // namespace kivo::storage
