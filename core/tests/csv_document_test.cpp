/*
 * Takes CsvDocument from bytes to cells and back, and edits it in between. One table of parse
 * cases feeds two tests: the first compares the parsed document or the exact error, the second
 * serializes what was read and parses it again. Later tests check quoting, line endings, clamped
 * or ignored edit positions, header problems and the limit on padding. A null QChar as the
 * delimiter asks parse() to detect it.
 */
#include "core/csv_document.h"
#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace kivo;

namespace {

// Lets gtest print documents when a comparison fails.
std::string show(const CsvDocument& document) {
    QString text = QStringLiteral("header [%1] rows").arg(document.header.join(u'|'));
    for (const QStringList& row : document.rows) {
        text += QStringLiteral(" [%1]").arg(row.join(u'|'));
    }
    text += QStringLiteral(" delimiter %1%2%3")
                .arg(document.delimiter)
                .arg(document.crlf     ? " crlf"
                     : document.loneCr ? " cr"
                                       : " lf")
                .arg(document.hadBom ? " bom" : "");
    return text.toStdString();
}

// Values are handed over by position, so the order here must follow CsvDocument's own. validUtf8
// and loneCr keep their defaults; notUtf8() and loneCr() set them on a finished copy.
CsvDocument documentOf(QStringList header, QList<QStringList> rows, QChar delimiter = u',',
                       bool crlf = false, bool hadBom = false) {
    return CsvDocument{std::move(header), std::move(rows), delimiter, crlf, hadBom};
}

CsvDocument notUtf8(CsvDocument document) {
    document.validUtf8 = false;
    return document;
}

CsvDocument loneCr(CsvDocument document) {
    document.loneCr = true;
    return document;
}

// A case expects either a document or an error: once error is set, expected is not compared. The
// defaults let a table entry stop after expected, while an entry that sets roundTrips must spell
// out an empty error first.
struct ParseCase {
    const char* name;
    QByteArray input;
    QChar delimiter; // null: detect
    // When false, the first record is data and the names are made up as Column1, Column2 and so
    // on, up to the widest row.
    bool hasHeader;
    CsvDocument expected = {};
    QString error = {}; // non-empty: the exact failure
    bool roundTrips = true;
};

// Built on the first call and then shared by both tests. Some literals are split after a \x escape
// because a following a, b or other hex digit would be taken into the escape.
const QList<ParseCase>& parseCases() {
    static const QList<ParseCase> cases = {
        {"empty bytes", "", {}, true, documentOf({}, {})},
        {"byte-order mark alone", "\xEF\xBB\xBF", {}, false, documentOf({}, {}, u',', false, true)},
        {"a second byte-order mark is part of the text",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "a,b\n",
         {},
         true,
         documentOf({QChar(0xFEFF) + QStringLiteral("a"), "b"}, {}, u',', false, true)},
        {"blank lines only",
         "\n\r\n\n",
         {},
         true,
         documentOf({}, {}, u',', true),
         {},
         false}, // with nothing to write, there is no line ending to keep
        {"semicolons",
         "a;b;c\n1;2;3\n",
         {},
         true,
         documentOf({"a", "b", "c"}, {{"1", "2", "3"}}, u';')},
        {"comma wins a tie with semicolon", "a,b;c\n", {}, true, documentOf({"a", "b;c"}, {})},
        {"comma wins a tie with tab", "x\ty,z\n", {}, true, documentOf({"x\ty", "z"}, {})},
        {"bars", "|a|b\n", {}, true, documentOf({"", "a", "b"}, {}, u'|')},
        {"no candidate gives a comma", "abc\n", {}, true, documentOf({"abc"}, {})},
        {"quoted comma is not counted",
         "\"a,b\";c\n",
         {},
         true,
         documentOf({"a,b", "c"}, {}, u';')},
        {"given delimiter is used", "a,b\tc\n", u'\t', true, documentOf({"a,b", "c"}, {}, u'\t')},
        {"two delimiters are three empty cells",
         ",,\n",
         {},
         false,
         documentOf({"Column1", "Column2", "Column3"}, {{"", "", ""}})},
        {"empty line is no record", "a\n\n1\n", {}, true, documentOf({"a"}, {{"1"}})},
        {"two quotes are one empty cell", "a\n\"\"\n", {}, true, documentOf({"a"}, {{""}})},
        {"a lone empty cell in the header and a row",
         "\"\"\n\"\"\nP2\n",
         {},
         true,
         documentOf({""}, {{""}, {"P2"}})},
        {"doubled quote", "a\n\"x\"\"y\"\n", {}, true, documentOf({"a"}, {{"x\"y"}})},
        {"quoted line break stays in the cell",
         "a\n\"x\r\ny\"\n",
         {},
         true,
         documentOf({"a"}, {{"x\r\ny"}}, u',', true)},
        {"short header is extended",
         "a,b\n1,2,3\n",
         {},
         true,
         documentOf({"a", "b", "Column3"}, {{"1", "2", "3"}})},
        {"no header names every column",
         "1,2\n3\n",
         {},
         false,
         documentOf({"Column1", "Column2"}, {{"1", "2"}, {"3", ""}})},
        {"CR LF", "a,b\r\n1,2\r\n", {}, true, documentOf({"a", "b"}, {{"1", "2"}}, u',', true)},
        {"lone CR ends a record", "a\r1\r", {}, true, loneCr(documentOf({"a"}, {{"1"}}))},
        {"last line without line end",
         "\xEF\xBB\xBF"
         "a,b\r\n1,2",
         {},
         true,
         documentOf({"a", "b"}, {{"1", "2"}}, u',', true, true)},
        {"spaces are kept",
         " a ,b\n\" 1\",2 \n",
         {},
         true,
         documentOf({" a ", "b"}, {{" 1", "2 "}})},
        {"header only", "a,b\n", {}, true, documentOf({"a", "b"}, {})},
        {"invalid UTF-8 is replaced and said to be",
         "a\n\xFF\n",
         {},
         true,
         notUtf8(documentOf({"a"}, {{QString(QChar(0xFFFD))}})),
         {},
         // Written back, the replacement character is UTF-8.
         false},
        {"characters after a closing quote",
         "\"a\"x\n",
         {},
         true,
         {},
         "Line 1: characters after a closing quote."},
        {"quote inside an unquoted field",
         "a\nb\"c\n",
         {},
         true,
         {},
         "Line 2: unexpected quote inside an unquoted field."},
        {"never closed reports the opening line",
         "a\nb\n\"open\nx\ny\n",
         {},
         true,
         {},
         "Line 3: quoted field is never closed."},
        {"open doubled quote at the end",
         "x,\"a\"\"",
         {},
         true,
         {},
         "Line 1: quoted field is never closed."},
        {"quoted line breaks and blank lines count",
         "a,b\n\n\"1\n2\",3\n\"x\"y\n",
         {},
         true,
         {},
         "Line 5: characters after a closing quote."},
    };
    return cases;
}

} // namespace

TEST(CsvDocumentParse, GivesTheExpectedDocumentOrMessage) {
    for (const ParseCase& c : parseCases()) {
        SCOPED_TRACE(c.name);
        const Outcome<CsvDocument> parsed = CsvDocument::parse(c.input, {c.delimiter, c.hasHeader});
        if (!c.error.isEmpty()) {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error, c.error);
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
        EXPECT_EQ(*parsed.value, c.expected)
            << "got " << show(*parsed.value) << "\nwanted " << show(c.expected);
    }
}

// Bytes that are not UTF-8 are replaced, which a study may read through, and the document says
// so, so that an editor never writes the replaced text back.
TEST(CsvDocumentParse, SaysWhetherItsBytesWereUtf8) {
    // The flag speaks for the whole input, header included: in the last case the cell x reads
    // correctly, yet validUtf8 is false because of the byte in the name. A lone 0xFC and a
    // sequence cut off after 0xC3 each become one U+FFFD.
    const struct {
        const char* name;
        QByteArray bytes;
        QString cell;
        bool validUtf8;
    } cases[] = {
        {"UTF-8", "name\nM\xC3\xBCller\n", QString::fromUtf8("M\xC3\xBCller"), true},
        {"mark and UTF-8",
         "\xEF\xBB\xBFname\nRen\xC3\xA9"
         "e\n",
         QString::fromUtf8("Ren\xC3\xA9"
                           "e"),
         true},
        {"Latin-1", "name\nM\xFCller\n", QString::fromUtf8("M\xEF\xBF\xBDller"), false},
        {"sequence cut off at the end", "name\nRen\xC3", QString::fromUtf8("Ren\xEF\xBF\xBD"),
         false},
        {"Latin-1 in the header only", "n\xE9\nx\n", "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome<CsvDocument> parsed = CsvDocument::parse(c.bytes, {QChar(), true});
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(parsed->cell(0, 0), c.cell);
        EXPECT_EQ(parsed->validUtf8, c.validUtf8);
    }
}

TEST(CsvDocumentParse, SerializedDocumentParsesBackTheSame) {
    for (const ParseCase& c : parseCases()) {
        if (!c.error.isEmpty() || !c.roundTrips) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const CsvDocument first = *CsvDocument::parse(c.input, {c.delimiter, c.hasHeader}).value;
        // The delimiter is passed on instead of detected: the tab case writes its cell a,b bare,
        // so comma and tab would tie and the comma would win. The header is asked for even where
        // the first parse had none, since serialize() writes the made-up names as the first line.
        const Outcome<CsvDocument> second =
            CsvDocument::parse(first.serialize(), {first.delimiter, true});
        ASSERT_TRUE(second.ok()) << second.error.toStdString();
        EXPECT_EQ(*second.value, first) << show(*second.value) << "\n" << show(first);
    }
}

TEST(CsvDocumentSerialize, EveryDialectRoundTripsTrickyCells) {
    // Each row has as many cells as the header, because parse() fills short rows and a narrower
    // one would come back different. Between them the cells hold all four delimiters, quotes, line
    // breaks and outer white space, so a missing quote would shift cells or break the parse.
    const QList<QStringList> rows = {
        {" leading", "trailing\t", "a,b", "a;b"},
        {"a\tb", "a|b", "say \"hi\"", "two\nlines"},
        {"cr\rhere", "nbsp\u00A0", "\u2028", ""},
        {"ünïcödé", "", "", "last"},
    };
    for (const QChar delimiter : {u',', u';', u'\t', u'|'}) {
        for (const bool crlf : {false, true}) {
            for (const bool bom : {false, true}) {
                const CsvDocument document =
                    documentOf({"id", "name", "note", "x"}, rows, delimiter, crlf, bom);
                SCOPED_TRACE(show(document));
                // Detection must find the dialect again from the written bytes alone.
                const Outcome<CsvDocument> back =
                    CsvDocument::parse(document.serialize(), {QChar(), true});
                ASSERT_TRUE(back.ok()) << back.error.toStdString();
                EXPECT_EQ(*back.value, document) << show(*back.value);
            }
        }
    }
}

TEST(CsvDocumentSerialize, QuotesOnlyTheCellsThatNeedIt) {
    struct Case {
        QString cell;
        QChar delimiter;
        QByteArray written;
    };
    // Quoting depends on the delimiter in use: a,b is quoted under comma and bare under semicolon.
    // White space forces quotes only at an end of the cell, and that includes U+00A0 and U+2029. A
    // single quote comes out as four: it is doubled, then enclosed in two.
    const Case cases[] = {
        {"plain", u',', "plain"},
        {"", u',', "\"\""}, // a lone empty cell: a blank line would be no record
        {" lead", u',', "\" lead\""},
        {"trail\u00A0", u',', "\"trail\xC2\xA0\""},
        {"mid space", u',', "mid space"},
        {"a,b", u',', "\"a,b\""},
        {"a,b", u';', "a,b"},
        {"a;b", u';', "\"a;b\""},
        {"say \"hi\"", u',', "\"say \"\"hi\"\"\""},
        {"\"", u',', "\"\"\"\""},
        {"x\ny", u',', "\"x\ny\""},
        {"x\ry", u',', "\"x\ry\""},
        {"x\u2029", u',', "\"x\xE2\x80\xA9\""},
    };
    for (const Case& c : cases) {
        const CsvDocument document = documentOf({c.cell}, {}, c.delimiter);
        EXPECT_EQ(document.serialize(), c.written + "\n") << c.cell.toStdString();
    }
}

// One column whose cell is empty in some rows: the rows survive a save and a read.
TEST(CsvDocumentSerialize, KeepsRowsWhoseOnlyCellIsEmpty) {
    const Outcome<CsvDocument> first = CsvDocument::parse("id\n\"\"\nP2\n", {QChar(), true});
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value->serialize(), "id\n\"\"\nP2\n");
    const Outcome<CsvDocument> second =
        CsvDocument::parse(first.value->serialize(), {QChar(), true});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value->rows, (QList<QStringList>{{""}, {"P2"}}));
    // Several empty cells already make a line of delimiters.
    EXPECT_EQ(documentOf({"a", "b"}, {{"", ""}}).serialize(), "a,b\n,\n");
}

TEST(CsvDocumentSerialize, WritesTheFileOwnDialect) {
    const CsvDocument document = documentOf({"a", "b"}, {{"1", "2"}, {"3"}}, u';', true, true);
    // The row with one cell is written as 3 alone: serialize() does not fill it up to the header's
    // two columns, unlike parse().
    EXPECT_EQ(document.serialize(), QByteArray("\xEF\xBB\xBF"
                                               "a;b\r\n1;2\r\n3\r\n"));
    EXPECT_EQ(documentOf({}, {}).serialize(), QByteArray());
    EXPECT_EQ(documentOf({}, {{"x"}}).serialize(), QByteArray("x\n"));
}

// What was read is written back in the same form: a lone carriage return ends every line as it
// ended the first, and a first name that begins with U+FEFF is quoted, so that it is not read
// back as a byte order mark.
TEST(CsvDocumentSerialize, KeepsTheFormOfWhatWasRead) {
    const QByteArray cases[] = {
        "a,b\r1,2\r3,4\r",
        "a,b\r1,\"x\ny\"\r",
        "\xEF\xBB\xBF"
        "a;b\r1;2\r",
        "\"\xEF\xBB\xBF\"\n1\n2\n",
        "\"\xEF\xBB\xBF"
        "id\",x\n\"\xEF\xBB\xBF\",2\n",
        "\xEF\xBB\xBF\"\xEF\xBB\xBF"
        "id\"\r\n1\r\n",
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        const Outcome<CsvDocument> read = CsvDocument::parse(bytes, {QChar(), true});
        ASSERT_TRUE(read.ok()) << read.error.toStdString();
        EXPECT_EQ(read->serialize(), bytes);
        EXPECT_EQ(*CsvDocument::parse(read->serialize(), {QChar(), true}).value, *read.value);
    }
    EXPECT_EQ(CsvDocument::parse("\"\xEF\xBB\xBF\"\n1\n2\n", {QChar(), true})->header,
              QStringList{QChar(0xFEFF)});
    // Only the first line break decides: a file of LF lines with a carriage return in a cell
    // keeps its LF.
    const Outcome<CsvDocument> mixed = CsvDocument::parse("a\n\"x\ry\"\r", {QChar(), true});
    // The break after a is LF, so loneCr stays false. The final lone carriage return still ends
    // the record but is written back as LF, while the one inside the quotes is kept.
    EXPECT_FALSE(mixed->loneCr);
    EXPECT_EQ(mixed->serialize(), "a\n\"x\ry\"\n");
}

TEST(CsvDocumentEdit, IgnoresIndexesOutsideTheirRange) {
    CsvDocument document = documentOf({"a", "b"}, {{"1", "2"}, {"3"}});
    // Each edit below names a position outside the two rows and two columns, or a count of zero,
    // and must leave the document equal to this copy.
    const CsvDocument original = document;
    document.setCell(0, 2, "x");
    document.setCell(-1, 0, "x");
    document.setCell(2, 0, "x");
    document.setHeader(2, "x");
    document.setHeader(-1, "x");
    document.removeRows(-1, 1);
    document.removeRows(0, 0);
    document.removeRows(2, 1);
    document.removeColumn(2);
    document.removeColumn(-1);
    EXPECT_EQ(document, original);
    EXPECT_EQ(document.cell(1, 1), "");
    EXPECT_EQ(document.cell(-1, 0), "");
    EXPECT_EQ(document.cell(0, 1), "2");
}

TEST(CsvDocumentEdit, ChangesShapeAsAsked) {
    CsvDocument document = documentOf({"a", "b"}, {{"1", "2"}, {"3"}});
    // Column 1 lies past the end of the row holding 3 but within the header, so the row grows
    // instead of the call being ignored.
    document.setCell(1, 1, "4");
    EXPECT_EQ(document.rows[1], QStringList({"3", "4"}));
    document.setHeader(0, "A");
    EXPECT_EQ(document.header, QStringList({"A", "b"}));

    // Insert positions are clamped rather than ignored: -5 becomes the front and 99 the end. The
    // new rows are as wide as the header, here two empty cells.
    document.insertRow(-5);
    document.insertRow(99);
    EXPECT_EQ(document.rows.size(), 4);
    EXPECT_EQ(document.rows.front(), QStringList({"", ""}));
    EXPECT_EQ(document.rows.back(), QStringList({"", ""}));

    CsvDocument ragged = documentOf({"a", "b", "c"}, {{"1", "2", "3"}, {"4"}});
    // Column 2 is past the end of the row that holds only 4, so its new cell goes to that row's
    // own end, giving two cells and not three.
    ragged.insertColumn(2, "n");
    EXPECT_EQ(ragged.header, QStringList({"a", "b", "n", "c"}));
    EXPECT_EQ(ragged.rows[0], QStringList({"1", "2", "", "3"}));
    EXPECT_EQ(ragged.rows[1], QStringList({"4", ""}));
    ragged.insertColumn(-3, "first");
    EXPECT_EQ(ragged.header.front(), "first");
    // Column 3 is now n, after first, a and b. The short row has three cells by this point, so it
    // has nothing at index 3 and stays as it is.
    ragged.removeColumn(3);
    EXPECT_EQ(ragged.header, QStringList({"first", "a", "b", "c"}));
    EXPECT_EQ(ragged.rows[0], QStringList({"", "1", "2", "3"}));
    EXPECT_EQ(ragged.rows[1], QStringList({"", "4", ""}));
}

TEST(CsvDocumentEdit, RemoveRowsStopsAtTheEnd) {
    CsvDocument document = documentOf({"n"}, {{"0"}, {"1"}, {"2"}, {"3"}, {"4"}});
    document.removeRows(2, 100);
    EXPECT_EQ(document.rows, QList<QStringList>({{"0"}, {"1"}}));
    document.removeRows(0, 1);
    EXPECT_EQ(document.rows, QList<QStringList>({{"1"}}));
}

TEST(CsvDocumentHeaderProblems, NamesEmptyAndDuplicatedColumnsInOrder) {
    // Names are compared trimmed and without regard to case, so " id " and "ID" both repeat "Id",
    // which itself is not reported. A name of spaces counts as missing rather than as a duplicate
    // of the empty one, and columns are numbered from 1.
    const CsvDocument document = documentOf({"Id", " id ", "", "ID", "Other", "  "}, {});
    EXPECT_EQ(document.headerProblems(),
              QStringList({"Column name \"id\" is duplicated.", "Column 3 has no name.",
                           "Column name \"ID\" is duplicated.", "Column 6 has no name."}));
    EXPECT_TRUE(documentOf({"a", "b"}, {}).headerProblems().isEmpty());
}

TEST(CsvDocumentParse, LongFilesKeepEveryCellAndEditsStayInTheirCell) {
    // Many rows, with columns of few and of many distinct values, short and long cells.
    QByteArray bytes = "code,id,long\n";
    for (int row = 0; row < 2000; ++row) {
        bytes += QByteArray::number(row % 3) + "," + QByteArray::number(row % 700) + "," +
                 QByteArray(20, char('a' + row % 2)) + "\n";
    }
    Outcome<CsvDocument> parsed = CsvDocument::parse(bytes, {QChar(), true});
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    CsvDocument& document = *parsed.value;
    ASSERT_EQ(document.rows.size(), 2000);
    for (int row = 0; row < 2000; ++row) {
        ASSERT_EQ(document.rows[row],
                  QStringList({QString::number(row % 3), QString::number(row % 700),
                               QString(20, QChar(u'a' + row % 2))}))
            << "row " << row;
    }
    // Row 3 holds 0 in this column, as do rows 0 and 6; the edit must not reach cells that merely
    // have the same text.
    document.setCell(3, 0, "changed");
    EXPECT_EQ(document.cell(0, 0), "0");
    EXPECT_EQ(document.cell(6, 0), "0");
    // The pattern matches one line only: id 3 occurs in rows 3, 703 and 1403, whose codes are 0, 1
    // and 2. The line break in front and the comma behind keep longer numbers from matching.
    EXPECT_EQ(document.serialize(), bytes.replace("\n0,3,", "\nchanged,3,"));
}

// One row of `wide` cells among `narrow` one-cell rows under a one-name header: padding adds
// (narrow + 1) x (wide - 1) empty cells.
QByteArray raggedTable(int wide, int narrow) {
    // These commas make wide empty cells, so wide must be at least 2; with 1 the line would be
    // blank and no record. The + 1 in the formula is the header, which is filled up too.
    QByteArray bytes = "a\n" + QByteArray(wide - 1, ',') + "\n";
    for (int row = 0; row < narrow; ++row) {
        bytes += "x\n";
    }
    return bytes;
}

TEST(CsvDocumentParse, RefusesRowsTooUnevenToPad) {
    // 2499 narrow rows and the header each lack 4000 cells: 2500 x 4000 is 10000000, exactly the
    // limit and still allowed.
    const Outcome<CsvDocument> atLimit = CsvDocument::parse(raggedTable(4001, 2499), {u',', true});
    ASSERT_TRUE(atLimit.ok()) << atLimit.error.toStdString();
    EXPECT_EQ(atLimit.value->rows.size(), 2500);
    EXPECT_EQ(atLimit.value->rows.last().size(), 4001);

    // One more narrow row makes 2501 x 4000 = 10004000, and the whole input is refused.
    const Outcome<CsvDocument> above = CsvDocument::parse(raggedTable(4001, 2500), {QChar(), true});
    ASSERT_FALSE(above.ok());
    EXPECT_EQ(above.error, "Rows are too uneven: filling them to the widest row's 4001 columns "
                           "would add 10004000 empty cells, more than the 10000000 allowed.");
}
