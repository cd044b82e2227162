#include "core/bounded_text.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace kivo;

namespace {

TEST(BoundedText, ALongTextKeepsItsStartAndSaysHowLongItWas) {
    const QString exact(kTextLimit, 'a');
    EXPECT_EQ(boundedText(exact), exact);
    EXPECT_EQ(boundedText("short"), "short");

    const QString note = QStringLiteral("\u2026 [cut: 20,000,000 characters in all]");
    const QString cut = boundedText(QString(20000000, 'y'));
    EXPECT_EQ(cut, QString(kTextLimit - note.size(), 'y') + note);
    EXPECT_EQ(boundedText(cut), cut) << "a bounded text stays as it is";

    // A character outside the basic plane at the cut is kept whole or left out, never halved.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    QString pairs;
    while (pairs.size() < 2 * kTextLimit)
        pairs += emoji;
    for (const QString& text : {pairs, "x" + pairs}) {
        const QString bounded = boundedText(text);
        EXPECT_LE(bounded.size(), kTextLimit);
        EXPECT_EQ(QString::fromUtf8(bounded.toUtf8()), bounded);
    }
}

TEST(BoundedText, ATextForALabelKeepsItsFirstLinesWithinItsBounds) {
    const QString longLine(500, 'w');
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {"", ""},
        {"one\ntwo", "one\ntwo"},
        {"one\ntwo\n", "one\ntwo\n"},
        {"a\nb\nc\nd\ne", "a\nb\nc\n\u2026 [lines left out: 2]"},
        {"a\nb\nc\n", "a\nb\nc\n"},
        {"a\nb\nc\n\n", "a\nb\nc\n\u2026 [lines left out: 1]"},
        // The line that passes the characters' bound is cut with what is left of it.
        {longLine + "\nb", boundedText(longLine, 60) + "\n\u2026 [lines left out: 1]"},
        {"0123456789\n" + longLine + "\nc",
         "0123456789\n" + boundedText(longLine, 49) + "\n\u2026 [lines left out: 1]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(boundedLines(c.text, 3, 60), c.expected) << c.text.left(20).toStdString();
}

// However many lines and however long, the text shown holds at most the lines asked for, the
// characters asked for and the notes.
TEST(BoundedText, AHugeTextForALabelStaysSmall) {
    QString many;
    for (int line = 0; line < 100000; ++line)
        many += QString(line % 1000 == 0 ? 9000 : 3, 'x') + '\n';
    for (const qsizetype maxCharacters : {40, 600, 100000}) {
        SCOPED_TRACE(maxCharacters);
        const QStringList lines = boundedLines(many, 8, maxCharacters).split('\n');
        EXPECT_LE(lines.size(), 9);
        // The lines before the note, each but the last followed by its line feed.
        EXPECT_LE(lines.join('\n').size() - lines.last().size() - 1, maxCharacters);
        EXPECT_TRUE(lines.last().startsWith("\u2026 [lines left out: 99,99"));
    }
}

} // namespace
