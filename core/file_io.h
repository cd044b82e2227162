#pragma once

#include "core/outcome.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kivo::io {

inline constexpr std::int64_t kJsonFileLimit =
    256LL * 1024 * 1024; // JSON objects, model points, XTbML
inline constexpr std::int64_t kValidationFileLimit =
    16LL * 1024 * 1024; // definitions under validation

// The whole content of a regular file, refused when it holds more than `limit` bytes. The file
// is opened without waiting on it, so a FIFO or a device put in its place is refused, never
// read.
Outcome<QByteArray> readFile(const QString& path, std::int64_t limit);

// At most the first `bytes` bytes of a regular file, opened as readFile opens it.
Outcome<QByteArray> readFileStart(const QString& path, std::int64_t bytes);

// Takes the descriptor of `path` that an open without waiting has just returned (negative on
// failure, errno set) and keeps it only when it is a regular file; otherwise it is closed and
// the failure is "File not found: %1", "Cannot open %1: %2" or "%1 is not a regular file.".
Outcome<int> plainFileDescriptor(int descriptor, const QString& path);

// `path` opened for reading without waiting (a FIFO would otherwise hold the open until a writer
// comes), kept only when it is a regular file, as plainFileDescriptor keeps it. The caller closes
// the descriptor.
Outcome<int> openPlainFile(const QString& path);

// The content of the regular file open at `descriptor`, named `path` in messages, as readFile
// reads it; the descriptor stays open.
Outcome<QByteArray> readOpenFile(int descriptor, const QString& path, std::int64_t limit);

// Replaces `path` with `data` in one step; the old content stays when anything fails.
// Returns the failure text, empty on success.
QString writeFileAtomic(const QString& path, const QByteArray& data);

} // namespace kivo::io
