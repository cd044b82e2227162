#pragma once

#include <QByteArray>
#include <QString>

namespace kivo::storage {

// Lower-case hexadecimal SHA-256 of a file's whole content; empty when it cannot be opened.
QString fileSha256(const QString& path);

// Lower-case hexadecimal SHA-256 of bytes already read.
QString bytesSha256(const QByteArray& bytes);

} // namespace kivo::storage
