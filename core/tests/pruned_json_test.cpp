// A JSON object file read with its arrays and objects cut to their first members: what is kept
// reads as the whole file's start, what is left out is counted, and failures are those of the
// whole file.
#include "core/pruned_json.h"

#include "core/json_file.h"
#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;
using kivo::test::writeRaw;

namespace {

class PrunedJsonTest : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes) {
        writeRaw(path_, bytes);
        return path_;
    }

    QTemporaryDir dir_;
    const QString path_ = dir_.filePath("report.json");
};

TEST_F(PrunedJsonTest, KeepsTheFirstMembersAndCountsTheRest) {
    struct Case {
        QByteArray file;
        std::int64_t maxMembers;
        QByteArray kept; // compact
        QMap<QString, std::int64_t> leftOut;
    };
    const Case cases[] = {
        {R"({"a": [1, 2, 3], "b": "x"})", 3, R"({"a":[1,2,3],"b":"x"})", {}},
        {R"({"a": [1, 2, 3, 4], "b": "x"})", 2, R"({"a":[1,2],"b":"x"})", {{"a", 2}}},
        {R"({"a": [[1, 2, 3], {"k": [4, 5, 6]}, 7]})",
         2,
         R"({"a":[[1,2],{"k":[4,5]}]})",
         {{"a", 1}}},
        {R"({"m": {"z": 1, "y": {"p": [1]}, "x": 3}, "n": []})", 1, R"({"m":{"z":1}})", {{"m", 2}}},
        {"{\"s\": [\"a,]}\\\"\", \"b\", \"c\"], \"t\": 1}",
         2,
         R"({"s":["a,]}\"","b"],"t":1})",
         {{"s", 1}}},
        {R"({"e": [ ], "o": { }})", 2, R"({"e":[],"o":{}})", {}},
        {R"({"w\u0061y": [1, 2]})", 0, "{}", {}},
        {R"({"w\u0061y": [1, 2]})", 1, R"({"way":[1]})", {{"way", 1}}},
        {R"({"a": 1, "b": [2, 3, 4], "c": 3})", 2, R"({"a":1,"b":[2,3]})", {{"b", 1}}},
        {"{\"a\":[1,\n  2\n  ,3]\n}", 1, R"({"a":[1]})", {{"a", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const auto read = io::readPrunedJsonObject(write(c.file), c.maxMembers);
        ASSERT_TRUE(read.ok()) << read.error.toStdString();
        EXPECT_EQ(QJsonDocument(read->object).toJson(QJsonDocument::Compact), c.kept);
        EXPECT_EQ(read->leftOut, c.leftOut);
    }
}

// A syntax error where the file is kept is reported as reading the whole file reports it, at
// its line and column in the file, after every member left out before it.
TEST_F(PrunedJsonTest, FailsAsReadingTheWholeFileFails) {
    QByteArray many = "{\"a\": [";
    for (int k = 0; k < 1000; ++k)
        many += "{\"x\": 1},\n";
    many += "{}],\n \"b\" 2\n}";
    const QByteArray cases[] = {
        many,
        "[1, 2]",
        "{\"a\": [1, 2 3]}",
        "{\"a\": " + QByteArray(100'000, '[') + "1" + QByteArray(100'000, ']') + "}",
        "{\"a\": [" + QByteArray(100'000, '{') + "]}",
        "",
    };
    for (const QByteArray& file : cases) {
        SCOPED_TRACE(file.left(40).toStdString());
        write(file);
        const auto whole = io::readJsonObject(path_);
        ASSERT_FALSE(whole.ok());
        EXPECT_EQ(io::readPrunedJsonObject(path_, 2).error, whole.error);
    }
    EXPECT_EQ(io::readPrunedJsonObject(dir_.filePath("none.json"), 2).error,
              io::readJsonObject(dir_.filePath("none.json")).error);
}

// Millions of entries cost what is kept: the object holds the first ones and counts the rest.
TEST_F(PrunedJsonTest, MillionsOfEntriesKeepOnlyTheFirst) {
    QByteArray file = "{\"kind\": \"k\", \"steps\": [";
    constexpr int kSteps = 4'000'000;
    file.reserve(file.size() + kSteps * 3 + 8);
    for (int k = 0; k < kSteps; ++k)
        file += k == 0 ? "{}" : ",{}";
    file += "]}";
    const auto read = io::readPrunedJsonObject(write(file), 1000);
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read->object.value("steps").toArray().size(), 1000);
    EXPECT_EQ(read->object.value("kind").toString(), "k");
    EXPECT_EQ(read->leftOut, (QMap<QString, std::int64_t>{{"steps", kSteps - 1000}}));
}

} // namespace
