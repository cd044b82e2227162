#pragma once

#include "core/outcome.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

namespace kivo::io {

// 1-based line and column (in code points) of the byte at `offset`; offsets are clamped.
std::pair<int, int> lineColumnForOffset(const QByteArray& bytes, std::int64_t offset);

Outcome<QJsonObject> parseJsonObject(const QByteArray& bytes);

// As parseJsonObject, for bytes taken from a larger `source`: a syntax error names the line and
// column of `source` at the offset that `sourceOffset` gives for the error's offset in `bytes`.
Outcome<QJsonObject> parseJsonObject(const QByteArray& bytes, const QByteArray& source,
                                     const std::function<std::int64_t(std::int64_t)>& sourceOffset);

// `error` as a failure of reading the JSON file at `path`: "<path>: <error>".
QString jsonFileError(const QString& path, const QString& error);

// Reads and parses a JSON object file; failures name the file. `bytesRead`, when given,
// receives the bytes the object was parsed from.
Outcome<QJsonObject> readJsonObject(const QString& path, QByteArray* bytesRead = nullptr);

// The object indented, keys sorted, ending in one line feed: the form every object file has.
QByteArray jsonObjectBytes(const QJsonObject& object);

// Writes jsonObjectBytes of the object through the atomic writer.
QString writeJsonObject(const QString& path, const QJsonObject& object);

} // namespace kivo::io
