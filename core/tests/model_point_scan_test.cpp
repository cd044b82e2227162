/*
 * Checks that two ways of reading model points agree: ModelPointFile::load on a file and
 * ModelPointFile::parse on the same bytes in memory. The tests build only bytes;
 * expectLoadEqualsParse writes them to a temporary file, asks PlainTable::scan whether it accepts
 * them and compares both outcomes, error text included. The parse result serves as the reference,
 * so no expected points are spelled out here. Hand-picked edge cases come first, then generated
 * tables, then tables of 30000 rows.
 */
#include "core/model_point_file.h"
#include "core/model_point_scan.h"
#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <random>

using namespace kivo;

namespace {

using Format = ModelPointFile::Format;

constexpr char kHeader[] = "POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM";

// Loads `bytes` from a file (the plain reading where the bytes allow it) and parses them (the
// document's reading) and expects the same points, present fields and message.
void expectLoadEqualsParse(const QByteArray& bytes, Format format, bool plain) {
    // Only the first 300 bytes go into the failure message, because the large tables run to
    // hundreds of kilobytes.
    SCOPED_TRACE(bytes.left(300).toStdString());
    QTemporaryDir dir;
    const QString name = format == Format::Rpt ? QStringLiteral("book.rpt") : "book.csv";
    QFile file(dir.filePath(name));
    // A failed ASSERT leaves this helper but not the test that called it, so the remaining cases
    // still run.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // With `plain` true the right side is true at once, so the scan has to accept the bytes. For
    // CSV with `plain` false the scan has to refuse them, which proves that the case really
    // exercises the other reading.
    EXPECT_EQ(PlainTable::scan(bytes, QChar()).has_value(),
              plain || (format == Format::Rpt && PlainTable::scan(bytes, u',').has_value()));

    // load gets the full temporary path while parse gets only the bare name. Equal messages
    // therefore mean that the directory does not show up in an error.
    const Outcome<ModelPointFile> loaded = ModelPointFile::load(file.fileName());
    const Outcome<ModelPointFile> parsed = ModelPointFile::parse(bytes, format, name);
    EXPECT_EQ(loaded.error, parsed.error);
    // Must stop here on a mismatch, since the comparisons below dereference both outcomes.
    ASSERT_EQ(loaded.ok(), parsed.ok());
    if (!parsed.ok())
        return;
    EXPECT_EQ(loaded->points, parsed->points);
    EXPECT_EQ(loaded->presentFields, parsed->presentFields);
    EXPECT_EQ(loaded->format, parsed->format);
}

} // namespace

TEST(ModelPointScan, PlainBytesLoadAsTheDocumentReadsThem) {
    const QByteArray h = kHeader;
    // `plain` describes the bytes, not whether the values are valid: an age of 121 or a sum of -1
    // is still plain, and both readings must then agree on the outcome. A quote, a byte order
    // mark, a non-ASCII byte or a lone carriage return makes a case not plain. The literal is
    // split before "f" because \xA9 would otherwise take the f as a further hex digit.
    const struct {
        QByteArray bytes;
        bool plain;
    } cases[] = {
        {"", true},
        {h, true},
        {h + "\n", true},
        {h + "\nP1,40,1000,12\n", true},
        {h + "\r\nP1,40,1000,12\r\nP2,41,2000,13", true},
        {h + "\n\n\r\nP1,40,1000,12\n\n", true},
        {"POL_NUMBER;ISSUE_AGE;FACE_AMT;ANNUAL_PREMIUM;sex;SMOKER\nP1;40;1e3;12;male;ns\n", true},
        {"POL_NUMBER\tAGE_AT_ENTRY\tSUM_ASSURED\tANNUAL_PREM\nP1\t40\t5\t1\n", true},
        {"|POL_NUMBER|AGE_AT_ENTRY|SUM_ASSURED|ANNUAL_PREM\n|P1|40|5|1\n", true},
        {" pol_number , age_at_entry ,SUM_ASSURED,ANNUAL_PREM,INIT_POLS,MORT_MULT\n"
         "  P1 , 35.9 ,100000, 1200 ,,\n",
         true},
        {h + ",SEX\nP1,40,1000,12\n", true},            // a short row: SEX is empty
        {h + "\nP1,40,1000,12,extra,cells\nP2,1,2,3\n", true}, // wider rows than the header
        {h + ",SPCODE\nP1,40,1000,12,x\n", true},
        {h + ",DURATIONIF_M\nP1,40,1000,12,99999999999\n", true},
        {h + "\nP1,40,-1,12\n", true},
        {h + "\nP1,121,1,12\n", true},
        {h + "\n ,40,1,12\n", true},
        {h + ",SMOKER_STAT\nP1,40,1,12,Y\n", true},
        {"AGE_AT_ENTRY,ANNUAL_PREM\n1,2\n", true},
        {h + ",POL_NUMBER,ISSUE_AGE\nP1,40,1,2,P9,50\n", true},
        {h + "\n,,,\n", true},
        {h + "\nP1,inf,1,2\n", true},
        {h + "\nP1,0x10,1,2\n", true},
        {h + "\nP1,1.5e1,+7,2.\n", true},
        // Not plain: read by the document's parser in both.
        {h + "\n\"P,1\",40,1000,12\n", false},
        {"\xEF\xBB\xBF" + h + "\nP1,40,1000,12\n", false},
        {h + ",UW_CLASS\nP1,40,1000,12,Pr\xC3\xA9" "f\n", false},
        {h + "\rP1,40,1000,12\r", false},
        {h + "\nP1,40,1000,12\xFF\n", false},
    };
    for (const auto& c : cases)
        expectLoadEqualsParse(c.bytes, Format::Csv, c.plain);

    // Header lines start with '!' and data lines with '*'. The cases also put data before the
    // header, repeat the header, leave out the header, indent a data line and put a comma right
    // after the marker.
    const QByteArray rpt[] = {
        "NUMLINES,2\n!" + h + "\n*,P1,40,1000,12\n*P2,41,2000,13\n",
        "junk\r\n!" + h + ",SEX\r\n*,P1,40,1000,12,F\r\n  *,P2,41,2000,13,1  \r\n",
        "*,P1,40,1000,12\n!" + h + "\n",
        "!" + h + "\n!" + h + "\n",
        "NUMLINES,1\n*,P1\n",
        "!,POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n*,,P1,40,1,2\n",
    };
    for (const QByteArray& bytes : rpt)
        expectLoadEqualsParse(bytes, Format::Rpt, true);
}

// Random tables of plain cells, numbers, blanks and ragged rows read alike both ways.
TEST(ModelPointScan, RandomPlainTablesLoadAsTheDocumentReadsThem) {
    // The fixed seed repeats the same tables on each run, so a failing round can be reproduced.
    std::mt19937 random(33);
    const char* cells[] = {"P1", " P2 ", "", "40", "12.5", "-3", "1e2", "x", "M", "f",
                           "0", "1", "NS", "smoker", " ", "120", "1000000", "0.01"};
    const char* names[] = {"POL_NUMBER", "AGE_AT_ENTRY", "SUM_ASSURED", "ANNUAL_PREM",
                           "SEX", "SMOKER_STAT", "UW_CLASS", "INIT_POLS", "MORT_MULT",
                           "SPCODE", "FUND_VALUE", "DURATIONIF_M", "other"};
    const char delimiters[] = {',', ';', '\t', '|'};
    // The distribution includes both ends, hence the size minus one.
    std::uniform_int_distribution<int> cell(0, std::size(cells) - 1);
    std::uniform_int_distribution<int> name(0, std::size(names) - 1);
    for (int round = 0; round < 300; ++round) {
        // The round number picks the shape. Round 7 gives '|', 3 + 7 = 10 columns, the four fixed
        // names first, a "\n" after the header, two rows and good leading cells.
        const char delimiter = delimiters[round % 4];
        QByteArray bytes;
        const int columns = 3 + round % 8;
        // In every third round the first four names are random too, so needed columns can be
        // missing or repeated.
        for (int c = 0; c < columns; ++c)
            bytes += (c ? QByteArray(1, delimiter) : QByteArray()) +
                     (c < 4 && round % 3 ? QByteArray(names[c]) : QByteArray(names[name(random)]));
        bytes += round % 5 ? "\n" : "\r\n";
        for (int row = 0; row < 1 + round % 6; ++row) {
            // random() % 3 - 1 is -1, 0 or 1, so a row is one cell short, exact or one cell too
            // wide. With 3 columns it has 2 to 4 cells.
            const int width = std::max(1, columns + int(random() % 3) - 1);
            for (int c = 0; c < width; ++c) {
                // Odd rounds start their rows with P,40,7,7 so that many tables can get past the
                // first columns; even rounds draw each cell at random.
                const bool good = c < 4 && round % 2;
                const char* text = good ? (c == 0 ? "P" : c == 1 ? "40" : "7") : cells[cell(random)];
                bytes += (c ? QByteArray(1, delimiter) : QByteArray()) + text;
            }
            // About one row in seven is followed by a blank line.
            bytes += random() % 7 ? "\n" : "\n\n";
        }
        expectLoadEqualsParse(bytes, Format::Csv, true);
    }
}

// Files larger than the pieces they are read in: records cut between pieces are read whole.
TEST(ModelPointScan, LargeFilesLoadAsTheDocumentReadsThem) {
    QByteArray csv = QByteArray(kHeader) + ",UW_CLASS,SEX\r\n";
    QByteArray rpt = QByteArray("NUMLINES,30000\n!") + kHeader + ",UW_CLASS,SEX\n";
    for (int row = 0; row < 30000; ++row) {
        // Row 8 becomes "P8,8,1000.5,1,C3,F". The growing row number changes the line length, so
        // cuts between pieces fall at different places in a record. At about 25 bytes a row the
        // file is near 750 kB.
        const QByteArray cells = "P" + QByteArray::number(row) + "," + QByteArray::number(row % 90) +
                                 ",1000.5," + QByteArray::number(row % 7) + ",C" +
                                 QByteArray::number(row % 5) + (row % 2 ? ",M" : ",F");
        csv += cells + "\r\n";
        rpt += "*," + cells + "\n";
    }
    expectLoadEqualsParse(csv, Format::Csv, true);
    expectLoadEqualsParse(rpt, Format::Rpt, true);
    // The odd row comes after 30000 regular ones, so both readings must still agree on the outcome
    // and message at the very end.
    expectLoadEqualsParse(csv + "P,40,1,2,C,X\r\n", Format::Csv, true);
    expectLoadEqualsParse(rpt + "junk\n!second header\n", Format::Rpt, true);
}
