/*
 * Checks encodeCbor from two sides. Doubles go through it inside a map and come back through Qt's
 * decoder, where they are compared as bit patterns, and a value without NaN must give the very
 * bytes of Qt's own toCbor.
 */
#include "grid/wire/cbor_encoding.h"

#include "grid/tests/support/double_patterns.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QUrl>

#include <bit>
#include <cstdint>
#include <limits>

namespace kivo::grid {
namespace {

double fromBits(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}

// Comparing bits tells apart what == on doubles cannot: -0.0 equals 0.0, and a NaN equals nothing,
// not even itself.
std::uint64_t bitsOf(const QCborValue& value) {
    return std::bit_cast<std::uint64_t>(value.toDouble());
}

TEST(CborEncoding, EveryDoubleComesBackBitForBit) {
    QCborArray array;
    for (const std::uint64_t bits : test::doublePatterns)
        array.append(fromBits(bits));
    const QCborMap map{{QStringLiteral("values"), array}};

    QCborParserError error;
    const QCborValue back = QCborValue::fromCbor(encodeCbor(map), &error);
    ASSERT_EQ(error.error, QCborError::NoError);
    const QCborArray values = back.toMap().value(QStringLiteral("values")).toArray();
    // The loop below indexes both sequences by the same i, so a difference in length has to end
    // the test here.
    ASSERT_EQ(values.size(), qsizetype(std::size(test::doublePatterns)));
    for (qsizetype i = 0; i < values.size(); ++i) {
        EXPECT_TRUE(values.at(i).isDouble()) << i;
        EXPECT_EQ(bitsOf(values.at(i)), test::doublePatterns[i]) << i;
    }
}

TEST(CborEncoding, ValuesWithoutNaNAreEncodedAsQtDoes) {
    const QCborValue value(QCborMap{
        {QStringLiteral("type"), QStringLiteral("result")},
        {1, QCborArray{-1, std::numeric_limits<qint64>::min(), 2.5, -0.0, true, false, nullptr,
                       QCborValue(), QCborSimpleType(32)}},
        {QStringLiteral("bytes"), QByteArray("\x00\xff", 2)},
        {QStringLiteral("text"), QStringLiteral("Grüße \u00b7 \U0001F600")},
        {QStringLiteral("tagged"),
         QCborValue(QCborTag(1234), QCborArray{1.5, QStringLiteral("x")})},
        {QStringLiteral("date"), QCborValue(QDateTime(QDate(2024, 12, 31), QTime(12, 0), Qt::UTC))},
        {QStringLiteral("url"), QCborValue(QUrl(QStringLiteral("https://example.com/x")))},
        {QStringLiteral("nested"),
         QCborMap{{QStringLiteral("empty"), QCborMap()}, {QStringLiteral("none"), QCborArray()}}},
    });
    EXPECT_EQ(encodeCbor(value).toHex(), value.toCbor().toHex());
}

} // namespace
} // namespace kivo::grid
