/*
 * Runs CborReader over a table of encoded inputs. Each row turns its hex into bytes, gives them to
 * a fresh reader and makes one call through a Read function, which renders the outcome as text so
 * that integers, doubles, text, bytes and counts can share one column. A refusal is an empty
 * optional, and after a successful reading the test also checks whether the reader has reached the
 * end of its input.
 */
#include "grid/wire/cbor_reader.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>

namespace kivo::grid {
namespace {

// One reading of the reader, as text: what it read, or nothing when it refused.
using Read = std::function<std::optional<QString>(CborReader&)>;

// `read` describes what was read; it is called only after a successful reading.
template <typename Describe> std::optional<QString> when(bool ok, Describe read) {
    // The description is built only when ok is true, so a value that a refused reading left behind
    // is not looked at. The lambdas passed in capture locals by reference, which holds because
    // they run before this call returns.
    return ok ? std::optional<QString>(read()) : std::nullopt;
}

const Read integer = [](CborReader& reader) {
    std::int64_t value = 0;
    return when(reader.integer(value), [&] { return QString::number(value); });
};
const Read real = [](CborReader& reader) {
    double value = 0;
    return when(reader.real(value),
                [&] { return QString::number(std::bit_cast<std::uint64_t>(value), 16); });
};
const Read boolean = [](CborReader& reader) {
    bool value = false;
    return when(reader.boolean(value),
                [&] { return value ? QStringLiteral("true") : QStringLiteral("false"); });
};
const Read null = [](CborReader& reader) {
    return when(reader.null(), [&] { return QStringLiteral("null"); });
};
const Read text = [](CborReader& reader) {
    QString value;
    return when(reader.text(value), [&] { return value; });
};
// The result is a view that owns no bytes. It is turned into hex text at once, while the row's
// input is still alive, and the hex keeps unprintable bytes readable in a failure.
const Read bytes = [](CborReader& reader) {
    QByteArrayView value;
    return when(reader.bytes(value),
                [&] { return QString::fromLatin1(value.toByteArray().toHex()); });
};
// Only the head is read and the entries stay in the input: a1f6f6 gives "1" and leaves the two
// bytes of its key and value. The array reading below works alike, with one item an element.
const Read map = [](CborReader& reader) {
    quint64 entries = 0;
    return when(reader.map(entries), [&] { return QString::number(entries); });
};
const Read array = [](CborReader& reader) {
    quint64 elements = 0;
    return when(reader.array(elements), [&] { return QString::number(elements); });
};
// The key is given in encoded form, head included: 64 opens a text of four bytes and 74797065 is
// "type". There is no value to read out, so a match is reported as a fixed text.
const Read matchKey = [](CborReader& reader) {
    return when(reader.match(QByteArray::fromHex("6474797065")),
                [] { return QStringLiteral("type"); });
};

struct ReaderCase {
    const char* name;
    const char* hex; // the whole input
    Read read;
    // An empty text is still an answer and differs from a refusal: the input 40 is read as bytes
    // of length zero and expects "", not std::nullopt.
    std::optional<QString> expected; // nothing: refused
    qsizetype rest = 0;              // bytes left after a successful read
};

// The integer rows sit on the edges of the signed 64-bit range. A negative integer is stored as n
// and means -1 - n, so 3b with n = 2^63 - 1 gives -2^63, the smallest that fits, while n = 2^63 is
// refused. Width is no reason to refuse: 1b followed by eight bytes holding 1 reads as 1.
TEST(CborReader, ReadsTheFormsItKnowsAndRefusesEveryOther) {
    const ReaderCase cases[] = {
        {"integer in the head", "17", integer, QStringLiteral("23")},
        {"integer in one byte", "1818", integer, QStringLiteral("24")},
        {"integer in a wider head than needed", "1b0000000000000001", integer, QStringLiteral("1")},
        {"largest integer", "1b7fffffffffffffff", integer, QStringLiteral("9223372036854775807")},
        {"integer beyond 64 bits signed", "1b8000000000000000", integer, std::nullopt},
        {"-1", "20", integer, QStringLiteral("-1")},
        {"smallest integer", "3b7fffffffffffffff", integer, QStringLiteral("-9223372036854775808")},
        {"negative integer beyond 64 bits", "3b8000000000000000", integer, std::nullopt},
        {"integer head cut short", "1a0001", integer, std::nullopt},
        {"reserved head", "1c", integer, std::nullopt},
        {"tagged integer", "c100", integer, std::nullopt},
        {"a double is no integer", "fb3ff0000000000000", integer, std::nullopt},
        {"double", "fb7ff8deadbeef1234", real, QStringLiteral("7ff8deadbeef1234")},
        {"double followed by more", "fb8000000000000000f6", real,
         QStringLiteral("8000000000000000"), 1},
        {"double cut short", "fb3ff00000000000", real, std::nullopt},
        {"half-precision float", "f93c00", real, std::nullopt},
        {"single-precision float", "fa3f800000", real, std::nullopt},
        {"false", "f4", boolean, QStringLiteral("false")},
        {"true", "f5", boolean, QStringLiteral("true")},
        {"undefined is no boolean", "f7", boolean, std::nullopt},
        {"null", "f6", null, QStringLiteral("null")},
        {"no null", "f4", null, std::nullopt, 1},
        {"ASCII text", "6474797065", text, QStringLiteral("type")},
        {"UTF-8 text", "62c3a9", text, QStringLiteral("é")},
        {"text with a non-minimal length", "780161", text, QStringLiteral("a")},
        {"invalid UTF-8", "61ff", text, std::nullopt},
        {"UTF-8 surrogate", "63eda080", text, std::nullopt},
        {"text longer than the input", "6561", text, std::nullopt},
        {"text in chunks", "7f6161ff", text, std::nullopt},
        {"bytes", "420102", bytes, QStringLiteral("0102")},
        {"empty bytes", "40", bytes, QStringLiteral("")},
        {"bytes longer than the input", "5a0000000201", bytes, std::nullopt},
        {"bytes in chunks", "5f4101ff", bytes, std::nullopt},
        {"map", "a1f6f6", map, QStringLiteral("1"), 2},
        {"map of more entries than bytes", "a3f6", map, std::nullopt},
        {"map of indefinite length", "bff6f6ff", map, std::nullopt},
        {"array", "82f6f6", array, QStringLiteral("2"), 2},
        {"array of 2^32 elements", "9b0000000100000000f6", array, std::nullopt},
        {"array of indefinite length", "9ff6ff", array, std::nullopt},
        {"a map is no array", "a0", array, std::nullopt},
        {"matching key", "6474797065f6", matchKey, QStringLiteral("type"), 1},
        {"other key", "6474797066", matchKey, std::nullopt, 5},
        {"key cut short", "647479", matchKey, std::nullopt, 3},
        {"nothing to read", "", integer, std::nullopt},
    };
    for (const ReaderCase& c : cases) {
        const QByteArray input = QByteArray::fromHex(c.hex);
        // The input alone, followed by bytes the reader must never see.
        QByteArray padded = input + QByteArray::fromHex("0000000000000000");
        // The view ends where the row's input ends, though zeros follow in memory. A reader that
        // ran past it would find plausible bytes: 1a0001 lacks two of its four length bytes, and
        // with two of those zeros it would read as 65536 instead of being refused. The padded
        // array must outlive the reader, since the view does not own it.
        CborReader reader(QByteArrayView(padded).first(input.size()));
        const std::optional<QString> read = c.read(reader);
        EXPECT_EQ(read, c.expected) << c.name;
        // The position is checked after a success alone. What counts is whether rest is zero: f6
        // left behind a double means that atEnd must be false.
        if (c.expected) {
            EXPECT_EQ(reader.atEnd(), c.rest == 0) << c.name;
        }
    }
}

} // namespace
} // namespace kivo::grid
