/*
 * Checks CborWriter against encodeCbor: each row pairs a function that drives the writer with a
 * QCborValue of the same content, and both must yield the same bytes. No expected encoding is
 * spelled out in the table, so encodeCbor is the reference for the heads, lengths and order that
 * the writer chooses. A second test covers a writer that outgrows its initial size and is used
 * again after take.
 */
#include "grid/wire/cbor_writer.h"

#include "grid/wire/cbor_encoding.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>

namespace kivo::grid {
namespace {

struct WriterCase {
    const char* name;
    std::function<void(CborWriter&)> write;
    QCborValue same; // the value whose encoding by Qt (encodeCbor) the writer must match
};

// A null takes one byte and has no content of its own, so the arrays of 23, 24 and 256 exercise
// the widths of the array head and little else.
QCborArray nulls(int count) {
    QCborArray array;
    for (int i = 0; i < count; ++i)
        array.append(nullptr);
    return array;
}

std::function<void(CborWriter&)> integer(qint64 value) {
    return [value](CborWriter& writer) { writer.integer(value); };
}

std::function<void(CborWriter&)> real(double value) {
    return [value](CborWriter& writer) { writer.real(value); };
}

// The text is captured by value because the function runs later, from the table, when the
// temporary passed as the argument is gone. A captured reference would dangle.
std::function<void(CborWriter&)> text(const QString& value) {
    return [value](CborWriter& writer) { writer.text(value); };
}

std::function<void(CborWriter&)> arrayOfNulls(int count) {
    return [count](CborWriter& writer) {
        // The head states the count before any element is written, so exactly that many items have
        // to follow for the array to be complete.
        writer.startArray(count);
        for (int i = 0; i < count; ++i)
            writer.null();
    };
}

// The integers stand on both sides of each change of head width. A negative value v is stored as
// -1 - v: -24 becomes 23 and still fits in the head, -25 becomes 24 and needs one more byte, -2^32
// becomes 2^32 - 1 in four bytes, and -2^32 - 1 becomes 2^32 in eight.
TEST(CborWriter, WritesWhatQtWritesForTheSameValue) {
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    constexpr qint64 least = std::numeric_limits<qint64>::min();
    const WriterCase cases[] = {
        {"0", integer(0), 0},
        {"23, the last in the head", integer(23), 23},
        {"24, the first in one byte", integer(24), 24},
        {"255", integer(255), 255},
        {"256, the first in two bytes", integer(256), 256},
        {"65535", integer(65535), 65535},
        {"65536, the first in four bytes", integer(65536), 65536},
        {"2^32 - 1", integer(0xffffffffLL), qint64{0xffffffffLL}},
        {"2^32, the first in eight bytes", integer(qint64{1} << 32), qint64{1} << 32},
        {"largest", integer(most), most},
        {"-1", integer(-1), -1},
        {"-24", integer(-24), -24},
        {"-25", integer(-25), -25},
        {"-256", integer(-256), -256},
        {"-257", integer(-257), -257},
        {"-2^32", integer(-(qint64{1} << 32)), -(qint64{1} << 32)},
        {"-2^32 - 1", integer(-(qint64{1} << 32) - 1), -(qint64{1} << 32) - 1},
        {"smallest", integer(least), least},
        {"0.5", real(0.5), 0.5},
        {"-0.0", real(-0.0), -0.0},
        {"NaN with a payload", real(std::bit_cast<double>(0x7ff8deadbeef1234)),
         std::bit_cast<double>(0x7ff8deadbeef1234)},
        {"negative infinity", real(-std::numeric_limits<double>::infinity()),
         -std::numeric_limits<double>::infinity()},
        {"smallest subnormal", real(std::numeric_limits<double>::denorm_min()),
         std::numeric_limits<double>::denorm_min()},
        {"empty text", text(QString()), QString()},
        {"ASCII text", text(QStringLiteral("TermLife")), QStringLiteral("TermLife")},
        {"text of 24 characters", text(QString(24, QLatin1Char('x'))),
         QString(24, QLatin1Char('x'))},
        {"accented text", text(QStringLiteral("Vie entière")), QStringLiteral("Vie entière")},
        {"text beyond the basic plane", text(QStringLiteral("年金 \U0001F4C8")),
         QStringLiteral("年金 \U0001F4C8")},
        {"lone surrogate", text(QString(QChar(0xd800))), QString(QChar(0xd800))},
        {"empty bytes", [](CborWriter& w) { w.bytes({}); }, QByteArray()},
        {"256 bytes", [](CborWriter& w) { w.bytes(QByteArray(256, '\x7f')); },
         QByteArray(256, '\x7f')},
        {"cells written in place",
         [](CborWriter& w) {
             // The call accounts for the head and hands back room for three bytes, which the
             // caller fills directly. All three have to be set before take, as they are the
             // content of the byte string.
             char* out = w.bytesOfSize(3);
             out[0] = 'a';
             out[1] = 'b';
             out[2] = 'c';
         },
         QByteArray("abc")},
        {"false", [](CborWriter& w) { w.boolean(false); }, false},
        {"true", [](CborWriter& w) { w.boolean(true); }, true},
        {"null", [](CborWriter& w) { w.null(); }, nullptr},
        {"empty array", arrayOfNulls(0), QCborArray()},
        {"array of 23", arrayOfNulls(23), nulls(23)},
        {"array of 24", arrayOfNulls(24), nulls(24)},
        {"array of 256", arrayOfNulls(256), nulls(256)},
        {"map in order",
         [](CborWriter& w) {
             // The count is of pairs, so four items follow, key before value. "b" comes before "a"
             // on purpose: QCborMap keeps the order of insertion, and a writer that sorted its
             // keys would not match.
             w.startMap(2);
             w.text(QStringLiteral("b"));
             w.integer(1);
             w.text(QStringLiteral("a"));
             // These bytes are a complete encoded item already and stand as the value of "a".
             // Another head around them, as bytes() would give, would change the array into a byte
             // string.
             w.encoded(encodeCbor(QCborArray{2.5, QStringLiteral("x")}));
         },
         QCborMap{{QStringLiteral("b"), 1},
                  {QStringLiteral("a"), QCborArray{2.5, QStringLiteral("x")}}}},
    };
    for (const WriterCase& c : cases) {
        CborWriter writer;
        c.write(writer);
        // Both sides are compared as hex strings so that a failure prints legible bytes.
        EXPECT_EQ(writer.take().toHex().toStdString(), encodeCbor(c.same).toHex().toStdString())
            << c.name;
    }
}

TEST(CborWriter, GrowsPastItsExpectedSizeAndStartsAgainAfterTake) {
    // The size given is far below what follows: a head of three bytes for 1000 elements and nine
    // bytes for each double make 9003.
    CborWriter writer(4);
    QCborArray expected;
    writer.startArray(1000);
    for (int i = 0; i < 1000; ++i) {
        writer.real(i + 0.25);
        expected.append(i + 0.25);
    }
    EXPECT_EQ(writer.take(), encodeCbor(expected));
    // The lone byte 01 shows that take left nothing of the array behind. The take after it, with
    // nothing written in between, has to give an empty result.
    writer.integer(1);
    EXPECT_EQ(writer.take(), QByteArray::fromHex("01"));
    EXPECT_TRUE(writer.take().isEmpty());
}

} // namespace
} // namespace kivo::grid
