/*
 * Exercises queryDuckDb from SQL text to Qt values. Each test passes one statement and checks the
 * outcome through ok(), value and error. Between them they cover the QVariant type chosen per
 * column, results of a few thousand rows, a statement that yields no rows, and a syntax error.
 */
#include "storage/duck_query.h"

#include <gtest/gtest.h>

namespace kivo::storage {
namespace {

TEST(DuckQuery, ConvertsValuesByColumnType) {
    const auto rows = queryDuckDb(
        "SELECT 7::TINYINT, 42::INTEGER, 4000000000::UINTEGER, 2.5::DECIMAL(4,2), 0.25::FLOAT, "
        "true, DATE '2025-01-31', 'Zürich', NULL::INTEGER, [1, 2]");
    ASSERT_TRUE(rows.ok()) << rows.error.toStdString();
    ASSERT_EQ(rows.value->size(), 1);
    const QList<QVariant> row = rows.value->first();
    ASSERT_EQ(row.size(), 10);
    // The three integer widths are all expected as LongLong. 4000000000 is above 2147483647, so it
    // would not survive a signed 32-bit step.
    const struct {
        int column;
        QMetaType::Type type;
        QVariant value;
    } expected[] = {
        {0, QMetaType::LongLong, qint64(7)},
        {1, QMetaType::LongLong, qint64(42)},
        {2, QMetaType::LongLong, qint64(4000000000)},
        {3, QMetaType::Double, 2.5},
        {4, QMetaType::Double, 0.25},
        {5, QMetaType::Bool, true},
        {6, QMetaType::QString, QString("2025-01-31")},
        {7, QMetaType::QString, QString::fromUtf8("Zürich")},
        {9, QMetaType::QString, QString()}, // nested values have no text of their own here
    };
    // The type is checked separately because QVariant equality converts between numeric types: an
    // integer 7 and a double 7.0 compare equal.
    for (const auto& e : expected) {
        EXPECT_EQ(row[e.column].typeId(), e.type) << e.column;
        EXPECT_EQ(row[e.column], e.value) << e.column;
    }
    // SQL NULL arrives as an invalid QVariant, whereas the nested value in column 9 is a valid
    // QString.
    EXPECT_FALSE(row[8].isValid());
}

TEST(DuckQuery, ReturnsEveryRowInOrder) {
    // DuckDB delivers results in chunks of 2048 rows by default, so 3000 rows need more than one;
    // row 2999 holds 2999 * 2 = 5998.
    const auto rows = queryDuckDb("SELECT range, range * 2 FROM range(3000)");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows.value->size(), 3000);
    EXPECT_EQ(rows.value->at(2999).at(1).toLongLong(), 5998);
}

TEST(DuckQuery, EmptyAndFailingStatements) {
    const auto empty = queryDuckDb("CREATE TABLE t (x INTEGER)");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value->isEmpty());

    const auto invalid = queryDuckDb("SELEC 1");
    ASSERT_FALSE(invalid.ok());
    EXPECT_TRUE(invalid.error.startsWith("DuckDB: ")) << invalid.error.toStdString();
    // The prefix "DuckDB: " is 8 characters long, so a longer text means a message follows it.
    EXPECT_GT(invalid.error.size(), 8);
}

} // namespace
} // namespace kivo::storage
