/*
 * Checks that a text gives the same lines whether it is held in memory, fed in pieces or read from
 * a file, and that a file reading fails when the file changed, outgrew its limit or is not a
 * regular file. A Collected gathers what a reading hands on into one string, so a whole reading is
 * compared at once, and its visitor can stop the reading after a given number of lines.
 */
#include "core/tests/support/test_files.h"
#include "core/text_lines.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

using namespace kivo;

namespace {

// The lines a reading hands on, each followed by "|" when a line feed ended it, else by "$".
struct Collected {
    QByteArray text;
    LineVisitor visitor(int stopAfter = -1) {
        // The visitor writes into this object, which must outlive it. The count belongs to the
        // visitor and is 1 at the first line, so a stopAfter of -1 is not met and the reading runs
        // to its end.
        return [this, stopAfter, seen = 0](QByteArrayView line, bool ended) mutable {
            text += line.toByteArray() + (ended ? "|" : "$");
            return ++seen != stopAfter;
        };
    }
};

struct LineCase {
    QByteArray text;
    QByteArray lines;
};

// Lines around and across the edges of the pieces a file is read in.
QList<LineCase> lineCases() {
    // Three bytes short of a 256 KiB piece: with "xy\r\nz" after it, the first piece ends just
    // behind the carriage return and the line feed opens the next one.
    const QByteArray piece(256 * 1024 - 3, 'a');
    return {
        {"", ""},
        {"\n", "|"},
        {"a", "a$"},
        {"a\n", "a|"},
        {"a\n\nb\r\n c", "a||b\r| c$"},
        {piece + "xy\r\nz", piece + "xy\r|z$"},
        {piece + "\n" + piece + piece + "\n\n", piece + "|" + piece + piece + "||"},
        {QByteArray(600 * 1024, 'b') + "\r", QByteArray(600 * 1024, 'b') + "\r$"},
    };
}

} // namespace

TEST(TextLines, TextsInMemoryAndFilesCutIntoTheSameLines) {
    QTemporaryDir dir;
    for (const LineCase& c : lineCases()) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        Collected inMemory;
        EXPECT_TRUE(forEachLine(c.text, inMemory.visitor()));
        EXPECT_EQ(inMemory.text, c.lines);

        const QString path = dir.filePath("lines.txt");
        test::writeRaw(path, c.text);
        FileLines file(path, 1024 * 1024);
        for (int reading = 0; reading < 2; ++reading) {
            Collected fromFile;
            EXPECT_TRUE(file.read(fromFile.visitor()));
            EXPECT_EQ(fromFile.text, c.lines);
        }
    }
}

TEST(TextLines, PiecesAreJoinedWhereverTheyAreCut) {
    const QByteArray text = "ab\ncd\r\n\nefg\nh";
    // Both cuts run from 0 to the size, so pieces may be empty and a cut may fall between "\r" and
    // "\n".
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        for (qsizetype second = cut; second <= text.size(); ++second) {
            LineSplitter splitter;
            Collected pieces;
            const LineVisitor visit = pieces.visitor();
            splitter.feed(QByteArrayView(text).first(cut), visit);
            splitter.feed(QByteArrayView(text).sliced(cut, second - cut), visit);
            splitter.feed(QByteArrayView(text).sliced(second), visit);
            splitter.finish(visit);
            EXPECT_EQ(pieces.text, "ab|cd\r||efg|h$") << cut << " " << second;
        }
    }
}

TEST(TextLines, AVisitorStopsTheReadingButAFileIsStillCheckedToItsEnd) {
    QTemporaryDir dir;
    const QString path = dir.filePath("lines.txt");
    test::writeRaw(path, "a\nb\nc\n");
    FileLines file(path, 100);
    Collected first;
    EXPECT_TRUE(file.read(first.visitor(2)));
    EXPECT_EQ(first.text, "a|b|");
    Collected again;
    EXPECT_TRUE(file.read(again.visitor(1)));
    EXPECT_EQ(again.text, "a|");

    Collected inMemory;
    // In memory there is no file to check, so the result tells that the visitor stopped.
    EXPECT_FALSE(forEachLine("a\nb\n", inMemory.visitor(1)));
    EXPECT_EQ(inMemory.text, "a|");
}

TEST(TextLines, AFileThatChangedBetweenReadingsOrOutgrewItsLimitFails) {
    QTemporaryDir dir;
    const QString path = dir.filePath("lines.txt");
    test::writeRaw(path, "a\nb\n");
    // The limit of 6 bytes lets "a\nb\nc\n" through, so that text fails for differing from the
    // first reading, while "a\nb\ncd\n" has 7 bytes and fails a fresh reader by size alone.
    FileLines file(path, 6);
    Collected ignored;
    ASSERT_TRUE(file.read(ignored.visitor()));
    test::writeRaw(path, "a\nc\n"); // same size, other bytes
    EXPECT_FALSE(file.read(ignored.visitor()));
    test::writeRaw(path, "a\nb\nc\n");
    EXPECT_FALSE(file.read(ignored.visitor()));
    // A failed reading leaves the first digest in place, so the old bytes pass again.
    test::writeRaw(path, "a\nb\n");
    EXPECT_TRUE(file.read(ignored.visitor()));
    test::writeRaw(path, "a\nb\ncd\n");
    EXPECT_FALSE(FileLines(path, 6).read(ignored.visitor()));
    EXPECT_FALSE(FileLines(dir.filePath("missing.txt"), 6).read(ignored.visitor()));
}

// A FIFO or a device, or a link to one, where a file of lines was: the reading fails at once
// rather than waiting for a writer or reading without end.
TEST(TextLines, ASpecialFileIsNeverRead) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("lines.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath("zero.txt");
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    Collected ignored;
    for (const QString& path : {fifo, zero, QStringLiteral("/dev/zero")})
        EXPECT_FALSE(FileLines(path, 1 << 20).read(ignored.visitor())) << path.toStdString();
}
