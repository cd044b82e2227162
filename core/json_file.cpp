/*
 * Turns bytes into a JSON object and back, with errors placed by line and column. Reading goes
 * from readFile through parseJsonObject, and a failed parse gets the path put in front; readFile's
 * own failures pass through unchanged because they already name the file. Writing goes through
 * jsonObjectBytes, then replaces the file in one step.
 */
#include "core/json_file.h"

#include "core/file_io.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>

namespace kivo::io {

std::pair<int, int> lineColumnForOffset(const QByteArray& bytes, std::int64_t offset) {
    const std::int64_t n = std::min<std::int64_t>(offset, bytes.size());
    int line = 1;
    int column = 1;
    for (std::int64_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(qsizetype(i)));
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if (byte < 0x80 || byte > 0xBF) {
            ++column;
        }
    }
    return {line, column};
}

Outcome<QJsonObject> parseJsonObject(const QByteArray& bytes) {
    return parseJsonObject(bytes, bytes, [](std::int64_t offset) { return offset; });
}

Outcome<QJsonObject>
parseJsonObject(const QByteArray& bytes, const QByteArray& source,
                const std::function<std::int64_t(std::int64_t)>& sourceOffset) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The parser's offset counts within `bytes`, so it is mapped before lines are counted in
        // `source`.
        const auto [line, column] = lineColumnForOffset(source, sourceOffset(parseError.offset));
        return Outcome<QJsonObject>::failure(
            QStringLiteral("JSON syntax error at line %1, column %2: %3")
                .arg(line)
                .arg(column)
                .arg(parseError.errorString()));
    }
    // Valid JSON such as [1] parses without error and is refused here.
    if (!document.isObject())
        return Outcome<QJsonObject>::failure(
            QStringLiteral("Expected a JSON object at the top level"));
    return Outcome<QJsonObject>::success(document.object());
}

Outcome<QJsonObject> readJsonObject(const QString& path, QByteArray* bytesRead) {
    auto bytes = readFile(path, kJsonFileLimit);
    if (!bytes)
        return fail(bytes);
    // Filled before parsing, so the caller has the bytes even when the syntax is wrong; left
    // untouched when reading fails.
    if (bytesRead != nullptr)
        *bytesRead = *bytes;
    auto object = parseJsonObject(*bytes);
    if (!object)
        return Outcome<QJsonObject>::failure(jsonFileError(path, object.error));
    return object;
}

QString jsonFileError(const QString& path, const QString& error) {
    // Both values go in with one arg call, so a path containing "%2" is not filled with the error.
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), error);
}

QByteArray jsonObjectBytes(const QJsonObject& object) {
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (bytes.isEmpty() || !bytes.endsWith('\n'))
        bytes.append('\n');
    return bytes;
}

QString writeJsonObject(const QString& path, const QJsonObject& object) {
    return writeFileAtomic(path, jsonObjectBytes(object));
}

} // namespace kivo::io
