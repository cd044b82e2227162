#pragma once

#include <QByteArray>
#include <QString>

namespace kivo::grid {

// The checks every content hash and every file path from another machine must pass, and the
// hash that names a content. Pure functions; safe on any thread.

// True for exactly 64 characters of 0-9 and a-f (no upper case, nothing around them).
bool isSha256Hex(const QString& text);

// True for a project-relative path that names a file inside its folder: 1 to 1024 UTF-16 code
// units, '/' separators only, no leading '/', no empty, "." or ".." part, no backslash, colon or
// control character, and already in clean form.
bool isSafeRelativePath(const QString& path);

// The SHA-256 of `content` as 64 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray& content);

} // namespace kivo::grid
