#pragma once

#include "core/outcome.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>

namespace kivo::io {

inline constexpr std::int64_t kJsonFileLimit =
    256LL * 1024 * 1024; // JSON objects, model points, XTbML
inline constexpr std::int64_t kValidationFileLimit =
    16LL * 1024 * 1024; // definitions under validation

// The whole content of a regular file, refused when it holds more than `limit` bytes.
Outcome<QByteArray> readFile(const QString& path, std::int64_t limit);

// Replaces `path` with `data` in one step; the old content stays when anything fails.
// Returns the failure text, empty on success.
QString writeFileAtomic(const QString& path, const QByteArray& data);

// As writeFileAtomic, with what `source` holds from where it stands to its end, copied a piece
// at a time so that a file of any size costs only a piece of memory. A failed read of the
// source, named `sourceName`, fails the copy too.
QString copyFileAtomic(QIODevice& source, const QString& sourceName, const QString& path);

} // namespace kivo::io
