/*
 * Checks the JSON helpers from bytes up to files: turning a byte offset into a line and column,
 * parsing an object, then reading and writing one on disk. Failures are compared as message text,
 * because the file reader puts the path in front of the parser's own message.
 */
#include "core/json_file.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

TEST(LineColumnForOffset, CountsLinesAndCodePoints) {
    const QByteArray bytes = "a\nb\xC3\xA9";
    struct Case {
        std::int64_t offset;
        int line;
        int column;
    };
    // Offsets count bytes, while columns count code points from 1. The 5 bytes end in a two-byte
    // character at 3 and 4, so the end of the text is column 3, not 4. Offset 4 falls inside that
    // character and gives 3 as well. Offsets -3 and 99 are clamped to the two ends.
    const Case cases[] = {{0, 1, 1}, {-3, 1, 1}, {1, 1, 2}, {2, 2, 1},
                          {5, 2, 3}, {99, 2, 3}, {4, 2, 3}};
    for (const Case& c : cases) {
        const auto [line, column] = io::lineColumnForOffset(bytes, c.offset);
        EXPECT_EQ(line, c.line) << "offset " << c.offset;
        EXPECT_EQ(column, c.column) << "offset " << c.offset;
    }
}

TEST(ParseJsonObject, ReportsSyntaxErrorsAndNonObjects) {
    auto array = io::parseJsonObject("[1]");
    EXPECT_EQ(array.error, "Expected a JSON object at the top level");

    auto broken = io::parseJsonObject("{\n  \"a\": 1,\n  \"b\" 2\n}");
    ASSERT_FALSE(broken.ok());
    // Only the line is pinned, since the column depends on where Qt's parser stops.
    EXPECT_TRUE(broken.error.startsWith("JSON syntax error at line 3, column "))
        << broken.error.toStdString();

    auto ok = io::parseJsonObject(R"({"kind": "product"})");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value->value("kind").toString(), "product");
}

TEST(ReadJsonObject, PrefixesParseErrorsWithThePath) {
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[]");
    file.close();
    EXPECT_EQ(io::readJsonObject(path).error,
              QDir::toNativeSeparators(path) + ": Expected a JSON object at the top level");
    EXPECT_EQ(io::readJsonObject(dir.filePath("none.json")).error,
              "File not found: " + QDir::toNativeSeparators(dir.filePath("none.json")));
}

TEST(ReadJsonObject, HandsBackTheBytesItParsed) {
    QTemporaryDir dir;
    const QString path = dir.filePath("object.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ \"a\": 1 }\n");
    file.close();
    QByteArray bytes;
    ASSERT_TRUE(io::readJsonObject(path, &bytes).ok());
    EXPECT_EQ(bytes, QByteArray("{ \"a\": 1 }\n"));
}

TEST(WriteJsonObject, WritesSortedIndentedTextWithOneTrailingNewline) {
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.json");
    ASSERT_EQ(io::writeJsonObject(empty, QJsonObject()), QString());
    QFile emptyFile(empty);
    ASSERT_TRUE(emptyFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(emptyFile.readAll(), "{\n}\n");

    // QJsonObject keeps its keys sorted, so alpha is written before zeta although zeta is given
    // first. The folder sub does not exist yet, so the write must also create it.
    const QString path = dir.filePath("sub/object.json");
    ASSERT_EQ(io::writeJsonObject(path, QJsonObject{{"zeta", 1}, {"alpha", QJsonArray{true}}}),
              QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "{\n    \"alpha\": [\n        true\n    ],\n    \"zeta\": 1\n}\n");
}
