/*
 * Runs two text predicates over tables of accepted and refused inputs, one for a hash of 64 hex
 * digits and one for a relative path. Both tables share one row type, and a loop compares the
 * predicate's answer with the row's flag. A mismatch is not fatal, so one bad row does not hide
 * the rows after it.
 */
#include "grid/worker/content_address.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

using kivo::grid::isSafeRelativePath;
using kivo::grid::isSha256Hex;

const QString kDigits =
    QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// The name is printed on a mismatch, since some texts differ from a good one just in length or in
// a character that does not show.
struct NameCase {
    const char* name;
    QString text;
    bool accepted;
};

TEST(ContentAddress, HashesAreExactlySixtyFourLowerCaseHexDigits) {
    // Several wrong characters sit in a text of the right length, so that the length check cannot
    // stand in for the character check: "../" and 61 digits make 64, and so do 63 digits and
    // U+FF10, a digit to Unicode but not to ASCII.
    const NameCase cases[] = {
        {"lower-case digits", kDigits, true},
        {"upper case", kDigits.toUpper(), false},
        {"one upper-case letter", kDigits.left(63) + QLatin1Char('A'), false},
        {"63 digits", kDigits.left(63), false},
        {"65 digits", kDigits + QLatin1Char('0'), false},
        {"trailing line feed", kDigits + QLatin1Char('\n'), false},
        {"leading blank", QLatin1Char(' ') + kDigits.left(63), false},
        {"letter past f", kDigits.left(63) + QLatin1Char('g'), false},
        {"empty", QString(), false},
        {"full-width digit", kDigits.left(63) + QChar(0xFF10), false},
        {"path", QStringLiteral("../") + kDigits.left(61), false},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(isSha256Hex(c.text), c.accepted) << c.name;
}

TEST(ContentAddress, RelativePathsMustStayInsideTheirFolder) {
    // ".." is refused as a whole segment, not wherever two dots occur: "..a/b" and "a/b.." pass,
    // "a/.." fails. The length limit is inclusive and counts UTF-16 code units, so 1024 passes and
    // 1025 fails.
    const NameCase cases[] = {
        {"plain", QStringLiteral("data/mp.csv"), true},
        {"accented", QStringLiteral("tables/\u00e9.csv"), true},
        {"blank", QStringLiteral("a b/c.json"), true},
        {"hidden folder", QStringLiteral(".config/x"), true},
        {"dots in a name", QStringLiteral("..a/b"), true},
        {"name ending in dots", QStringLiteral("a/b.."), true},
        {"longest", QString(1024, QLatin1Char('a')), true},
        {"absolute", QStringLiteral("/etc/x"), false},
        {"parent inside", QStringLiteral("a/../b"), false},
        {"parent", QStringLiteral(".."), false},
        {"leading parent", QStringLiteral("../x"), false},
        {"trailing parent", QStringLiteral("a/.."), false},
        {"current", QStringLiteral("./a"), false},
        {"lone current", QStringLiteral("."), false},
        {"doubled separator", QStringLiteral("a//b"), false},
        {"trailing separator", QStringLiteral("a/"), false},
        {"backslash", QStringLiteral("a\\b"), false},
        {"backslash parent", QStringLiteral("..\\x"), false},
        {"drive letter", QStringLiteral("c:x"), false},
        {"drive root", QStringLiteral("C:/Windows"), false},
        {"tab", QStringLiteral("a\tb"), false},
        {"line feed", QStringLiteral("a\nb"), false},
        {"NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false},
        {"DEL", QStringLiteral("a") + QChar(0x7F), false},
        {"empty", QString(), false},
        {"1025 code units", QString(1025, QLatin1Char('a')), false},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(isSafeRelativePath(c.text), c.accepted) << c.name;
}

} // namespace
