/*
 * Checks the model point editor by writing bytes to a file, opening it, editing through the table
 * model and comparing the saved bytes. RPT files have '!' header lines, '*' data rows and other
 * lines around them; the tests pin down which of those lines survive a save and how NUMLINES is
 * rewritten, while a delimited file has to come back byte for byte. The later tests cover the
 * summary and the breakdown by SPCODE, which are refreshed some time after a change, so they wait
 * for the summary text to differ before they look at either.
 */
#include "studio/editors/tables/model_point_editor.h"

#include "studio/editors/tables/csv_table_model.h"
#include "studio/secondary_text.h"
#include "studio/testing/isolated_settings.h"

#include "core/model_point_file.h"
#include "core/rpt_layout.h"
#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using kivo::ModelPointFile;
using kivo::studio::CsvTableModel;
using kivo::studio::ModelPointEditor;
using kivo::test::contentOf;
using kivo::test::writeRaw;

namespace {

// The values in the rows of SummaryOfAllColumns follow this order.
const QByteArray kAllColumns =
    "SPCODE,POL_NUMBER,AGE_AT_ENTRY,SEX,SMOKER_STAT,UW_CLASS,SUM_ASSURED,ANNUAL_PREM,"
    "DURATIONIF_M,FUND_VALUE,INIT_POLS,MORT_MULT";

class ModelPointEditorTest : public kivo::studio::test::StudioTest {
protected:
    // Opening the same name again overwrites the earlier file. The reload is checked with EXPECT
    // because gtest's ASSERT macros need a function that returns void, so a failed load is
    // reported but the editor is still returned.
    std::unique_ptr<ModelPointEditor> open(const QString& name, const QByteArray& bytes) {
        writeRaw(path(name), bytes);
        auto editor = std::make_unique<ModelPointEditor>(path(name), nullptr);
        EXPECT_EQ(editor->reload(), "");
        return editor;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Waits for the summary that follows a change, which comes no sooner than its delay.
    static void awaitSummary(ModelPointEditor& editor) {
        // Just a different text ends the wait. Call this while the old summary is still showing,
        // and after a change that alters its wording; otherwise it fails after 30 seconds. A
        // failure here leaves this helper, not the calling test.
        const QString before = editor.summaryText();
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor.summaryText() != before; }, 30000));
    }
    // Reads the breakdown as displayed text, row by row. An item is expected in each cell, as its
    // text is read without a null check.
    static QList<QStringList> spCodeRows(ModelPointEditor& editor) {
        auto* table = editor.findChild<QTableWidget*>("spCodeBreakdown");
        QList<QStringList> rows;
        for (int row = 0; row < table->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < table->columnCount(); ++column)
                cells.append(table->item(row, column)->text());
            rows.append(cells);
        }
        return rows;
    }
    // The data rows a reader of the file counts.
    static qsizetype rowsAReaderCounts(const QByteArray& rpt) {
        const kivo::Outcome<QByteArray> table = kivo::rebuildRptTable(rpt);
        return kivo::CsvDocument::parse(*table, {QChar(u','), true})->rows.size();
    }

    QTemporaryDir dir_;
};

TEST_F(ModelPointEditorTest, RptSavedUnchangedKeepsItsPreambleAndCountsItsRows) {
    // The count of 7 is wrong on purpose and written in lower case. The save replaces it with
    // NUMLINES,2, drops the blank line and turns CRLF into LF, while the line of free text stays.
    auto editor = open("book.rpt", "Output from valuation system\r\n"
                                   "numlines,7\r\n"
                                   "\r\n"
                                   "!POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\r\n"
                                   "*,A1,40,1000,25\r\n"
                                   "*,A2,45,2000,50\r\n");
    EXPECT_TRUE(editor->isRpt());
    EXPECT_EQ(editor->document().rows.size(), 2);
    EXPECT_EQ(editor->statusText(), "2 rows × 4 columns · Comma · LF");
    ASSERT_EQ(editor->save(), "");
    const QByteArray saved = "Output from valuation system\n"
                             "NUMLINES,2\n"
                             "!POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n"
                             "*,A1,40,1000,25\n"
                             "*,A2,45,2000,50\n";
    EXPECT_EQ(contentOf(path("book.rpt")), saved);

    // The second save follows without a reload, so the lines around the grid have to outlast the
    // first save, and the count has to follow the removed row.
    auto* table = editor->findChild<CsvTableModel*>();
    ASSERT_TRUE(table->removeRows(0, 1));
    ASSERT_EQ(editor->save(), "");
    EXPECT_EQ(contentOf(path("book.rpt")), "Output from valuation system\n"
                                           "NUMLINES,1\n"
                                           "!POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n"
                                           "*,A2,45,2000,50\n");
}

// A model point file with a byte that is not UTF-8, in either layout and in its table or in a
// line kept beside it, is shown read-only with a notice: an edit and a save leave every byte of
// it as it was.
TEST_F(ModelPointEditorTest, AFileThatIsNotUtf8IsShownReadOnlyAndNeverWritten) {
    // 0xE9 and 0xE8 each open a three-byte sequence in UTF-8, but here a comma or a letter
    // follows, so the bytes are invalid. They sit in a data row, in the preamble and in a
    // delimited file.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"points.rpt", "NUMLINES,2\n!POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n"
                       "*,CT00010\xE9,40,1000,25\n*,CT000102,45,2000,50\n"},
        {"preamble.rpt",
         "Extrait du syst\xE8me\nNUMLINES,2\n!POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n"
         "*,CT000101,40,1000,25\n*,CT000102,45,2000,50\n"},
        {"points.csv", "POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n"
                       "CT00010\xE9,40,1000,25\nCT000102,45,2000,50\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto editor = open(c.name, c.bytes);
        const auto* notice = editor->findChild<QLabel*>("encodingBanner");
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisibleTo(editor.get()));
        EXPECT_FALSE(editor->canSave());
        auto* table = editor->findChild<CsvTableModel*>();
        // Row 1 holds no bad byte in these cases, so the refusal covers the whole file and not
        // just the damaged row or line.
        EXPECT_FALSE(table->setData(table->index(1, 1), "46", Qt::EditRole));
        EXPECT_FALSE(table->removeRows(1, 1));
        EXPECT_FALSE(editor->isModified());
        EXPECT_NE(editor->save(), "");
        EXPECT_EQ(contentOf(path(c.name)), c.bytes);
    }
}

TEST_F(ModelPointEditorTest, EveryLineOutsideTheGridSurvivesASave) {
    // The three NUMLINES lines collapse into one directly above the header, and the blank line
    // goes. The remark between two rows keeps its place, and the spaces around the "Run by" line
    // are kept too.
    const QByteArray original = "Portfolio: term book\n"
                                "NUMLINES,3\n"
                                "  Run by: valuation team  \n"
                                "NUMLINES,3\n"
                                "!POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n"
                                "*,A1,40,1000,25\n"
                                "# checked 2024-12-31\n"
                                "*,A2,45,2000,50\n"
                                "\n"
                                "NUMLINES,3\n"
                                "*,A3,50,3000,75\n"
                                "END OF FILE\n";
    auto editor = open("book.rpt", original);
    EXPECT_EQ(editor->document().rows.size(), 3);
    ASSERT_EQ(editor->save(), "");
    const QByteArray saved = "Portfolio: term book\n"
                             "  Run by: valuation team  \n"
                             "NUMLINES,3\n"
                             "!POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n"
                             "*,A1,40,1000,25\n"
                             "# checked 2024-12-31\n"
                             "*,A2,45,2000,50\n"
                             "*,A3,50,3000,75\n"
                             "END OF FILE\n";
    EXPECT_EQ(contentOf(path("book.rpt")), saved);

    // Read back by the editor, the same file comes out again.
    ASSERT_EQ(editor->reload(), "");
    // A second save has to change nothing, or the file would drift a little each time it is opened
    // and saved.
    ASSERT_EQ(editor->save(), "");
    EXPECT_EQ(contentOf(path("book.rpt")), saved);

    // And studies read it whole.
    const kivo::Outcome<ModelPointFile> read = ModelPointFile::load(path("book.rpt"));
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read->points.size(), 3);
}

TEST_F(ModelPointEditorTest, NumLinesIsWhatAReaderCounts) {
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray saved;
        qsizetype rows;
    };
    // The count is of records, not of lines. In the last case three lines begin with "*,", but the
    // second of them continues a quoted cell, so NUMLINES is 2. A row whose one cell is empty is
    // written as a pair of quotes and still counts.
    const Case cases[] = {
        {"a row of one empty cell", "!POL_NUMBER\n*,A1\n*,\"\"\n*,A3\n",
         "NUMLINES,3\n!POL_NUMBER\n*,A1\n*,\"\"\n*,A3\n", 3},
        {"an unnamed only column", "!\"\"\n*,A1\n", "NUMLINES,1\n!\"\"\n*,A1\n", 1},
        {"a cell over two lines", "!POL_NUMBER,NOTE\n*,A1,\"first\n*,second\"\n*,A2,x\n",
         "NUMLINES,2\n!POL_NUMBER,NOTE\n*,A1,\"first\n*,second\"\n*,A2,x\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto editor = open("one.rpt", c.file);
        EXPECT_EQ(editor->document().rows.size(), c.rows);
        ASSERT_EQ(editor->save(), "");
        const QByteArray saved = contentOf(path("one.rpt"));
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(rowsAReaderCounts(saved), c.rows);
    }

    // A row emptied in the grid stays a row of the file.
    auto editor = open("one.rpt", "!POL_NUMBER\n*,A1\n*,A2\n");
    auto* table = editor->findChild<CsvTableModel*>();
    ASSERT_TRUE(table->setData(table->index(0, 0), "", Qt::EditRole));
    // Inserting at 2, the current row count, appends a row. With the cell cleared above, the grid
    // holds an empty row, A2 and another empty row, so NUMLINES is 3.
    ASSERT_TRUE(table->insertRows(2, 1));
    ASSERT_EQ(editor->save(), "");
    EXPECT_EQ(contentOf(path("one.rpt")), "NUMLINES,3\n!POL_NUMBER\n*,\"\"\n*,A2\n*,\"\"\n");
    EXPECT_EQ(rowsAReaderCounts(contentOf(path("one.rpt"))), 3);
}

TEST_F(ModelPointEditorTest, RptReadingCornerCases) {
    // A data row above the header becomes the grid's header.
    auto editor = open("early.rpt", "*,A0,1,2,3\n!POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n"
                                    "*,A1,40,1000,25\n");
    EXPECT_EQ(editor->document().header, QStringList({"A0", "1", "2", "3"}));
    EXPECT_EQ(editor->document().rows.size(), 2);
    awaitSummary(*editor);
    EXPECT_TRUE(editor->summaryText().startsWith("<span style='color:#c62828'><b>Not usable by "
                                                 "studies yet:</b><br>early.rpt: missing "));

    // A comma after '!' names no first column; every value sits one column left of its name.
    editor = open("comma.rpt", "!,POL_NUMBER,AGE_AT_ENTRY\n*,A1,40\n");
    EXPECT_EQ(editor->document().header, QStringList({"", "POL_NUMBER", "AGE_AT_ENTRY"}));
    QStringList shown;
    // The warning labels are recognised by their style sheet colour and by being visible within
    // the editor, so a change to that colour has to be made here as well.
    for (auto* label : editor->findChildren<QLabel*>())
        if (label->isVisibleTo(editor.get()) && label->styleSheet() == "color: #b26a00;")
            shown.append(label->text());
    EXPECT_EQ(shown, QStringList{"Column 1 has no name."});

    // A second header line is a data row.
    editor = open("twice.rpt", "!A,B\n!1,2\n*,3,4\n");
    EXPECT_EQ(editor->document().rows, QList<QStringList>({{"1", "2"}, {"3", "4"}}));

    // Without a header line the file does not open, and a failed read keeps the preamble.
    ModelPointEditor none(path("none.rpt"), nullptr);
    writeRaw(path("none.rpt"), "NUMLINES,1\n*,A1\n");
    EXPECT_EQ(none.reload(),
              "Cannot read none.rpt. No '!' header line found (not a Prophet RPT file?).");
    editor = open("kept.rpt", "kept line\n!A\n*,1\n");
    writeRaw(path("kept.rpt"), "other line\n!A\n*,\"open\n");
    EXPECT_EQ(editor->reload(), "Cannot read kept.rpt. Line 2: quoted field is never closed.");
    ASSERT_EQ(editor->save(), "");
    EXPECT_EQ(contentOf(path("kept.rpt")), "kept line\nNUMLINES,1\n!A\n*,1\n");
}

// Saving keeps the form of the file it read: a byte order mark once, before every line, and a
// first column name that begins with U+FEFF, which is no byte order mark, as that name.
TEST_F(ModelPointEditorTest, RptSavedKeepsItsByteOrderMarkAndAFirstNameThatLooksLikeOne) {
    struct Case {
        const char* name;
        QByteArray file;
        QStringList header;
        QByteArray saved;
    };
    // The bytes EF BB BF are U+FEFF in UTF-8. At the very start of the file they are a mark and
    // stay out of the header; inside the quotes of the first name they belong to the name. The
    // last case has both, so one is kept as the mark and the other as part of the name.
    const Case cases[] = {
        {"mark before NUMLINES",
         "\xEF\xBB\xBFNUMLINES,2\n!A,B\n*,1,2\n*,3,4\n",
         {"A", "B"},
         "\xEF\xBB\xBFNUMLINES,2\n!A,B\n*,1,2\n*,3,4\n"},
        {"mark before a preamble",
         "\xEF\xBB\xBFValuation run\r\nNUMLINES,1\r\n!A\r\n*,1\r\n",
         {"A"},
         "\xEF\xBB\xBFValuation run\nNUMLINES,1\n!A\n*,1\n"},
        {"mark before the header",
         "\xEF\xBB\xBF!A\n*,1\n",
         {"A"},
         "\xEF\xBB\xBFNUMLINES,1\n!A\n*,1\n"},
        {"U+FEFF as the first name",
         "NUMLINES,2\n!\"\xEF\xBB\xBF\"\n*,1\n*,2\n",
         {QChar(0xFEFF)},
         "NUMLINES,2\n!\"\xEF\xBB\xBF\"\n*,1\n*,2\n"},
        {"U+FEFF starting a name after a mark",
         "\xEF\xBB\xBF!\"\xEF\xBB\xBFid\",x\n*,1,2\n",
         {QChar(0xFEFF) + QString("id"), "x"},
         "\xEF\xBB\xBFNUMLINES,1\n!\"\xEF\xBB\xBFid\",x\n*,1,2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto editor = open("marked.rpt", c.file);
        EXPECT_EQ(editor->document().header, c.header);
        // This is a copy, so it still holds the first read after the reload below and can be
        // compared with the second.
        const kivo::CsvDocument read = editor->document();
        ASSERT_EQ(editor->save(), "");
        EXPECT_EQ(contentOf(path("marked.rpt")), c.saved);
        ASSERT_EQ(editor->reload(), "");
        EXPECT_EQ(editor->document(), read);
    }
}

TEST_F(ModelPointEditorTest, DelimitedModelPointFileKeepsItsDialect) {
    // Mark, semicolons and CRLF all have to survive here, unlike in an RPT file, where the line
    // ends become LF.
    const QByteArray file = "\xEF\xBB\xBFPOL_NUMBER;AGE_AT_ENTRY;SUM_ASSURED;ANNUAL_PREM\r\n"
                            "A1;40;1000;25\r\n";
    auto editor = open("book.csv", file);
    EXPECT_FALSE(editor->isRpt());
    EXPECT_EQ(editor->kind(), kivo::ObjectKind::ModelPoints);
    ASSERT_EQ(editor->save(), "");
    EXPECT_EQ(contentOf(path("book.csv")), file);
}

TEST_F(ModelPointEditorTest, SummaryOfAllColumns) {
    // INIT_POLS weights each row: policies are 2 + 1 + 1 = 4, sum assured is 2 × 100000 + 250000 +
    // 50000 = 500000, and premium is 2 × 1200 + 4000 + 300.5 = 6700.5, shown as $6,701. Attained
    // age adds the whole years of DURATIONIF_M: 40 with 30 months gives 42, and 30 with 130 months
    // gives 40.
    auto editor = open("book.rpt", "!" + kAllColumns +
                                       "\n"
                                       "*,101,A1,40,M,N,STD,100000,1200,30,0,2,1\n"
                                       "*,102,A2,55,F,S,STD,250000,4000,0,500,1,1\n"
                                       "*,101,A3,30,F,N,PREF,50000,300.5,130,0,1,1\n");
    // Nothing is summarised until the delay after loading has passed.
    EXPECT_EQ(editor->summaryText(), "");
    awaitSummary(*editor);
    EXPECT_EQ(editor->summaryText(), "<b>book.rpt</b> · Prophet RPT format<br>3 rows · 4 "
                                     "policies<br>Sum assured $500,000<br>Annual premium "
                                     "$6,701<br>Fund value $500<br>Attained ages 40–55");
    // SPCODE 101 joins the first and third rows: 2 rows, 2 + 1 = 3 policies, and a premium of 2400
    // + 300.5, shown as $2,701.
    EXPECT_EQ(spCodeRows(*editor),
              QList<QStringList>({{"101", "2", "3", "$250,000", "$2,701", "40–42"},
                                  {"102", "1", "1", "$250,000", "$4,000", "55–55"}}));
    auto* table = editor->findChild<QTableWidget*>("spCodeBreakdown");
    EXPECT_EQ(table->item(0, 0)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_EQ(table->item(0, 3)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
}

TEST_F(ModelPointEditorTest, SpCodeHeadersAreWhole) {
    const struct {
        const char* name;
        QByteArray file;
        bool awaitFirstSummary;
        int rows;
    } cases[] = {
        {"before the first summary", "POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n", false, 0},
        {"no rows", "POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n", true, 0},
        {"not usable", "POL_NUMBER,AGE\nA1,40\n", true, 0},
        {"two SPCODEs",
         "SPCODE,POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n"
         "7,A1,40,1000,25\n8,A2,50,2000,30\n",
         true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto editor = open("book.csv", c.file);
        editor->resize(1000, 600);
        editor->show();
        if (c.awaitFirstSummary)
            awaitSummary(*editor);
        // The sizes and scroll bars checked below depend on layout, so the editor is shown and its
        // pending events are handled first.
        QApplication::processEvents();
        auto* table = editor->findChild<QTableWidget*>("spCodeBreakdown");
        ASSERT_EQ(table->rowCount(), c.rows);
        const QHeaderView* header = table->horizontalHeader();
        for (int column = 0; column < table->columnCount(); ++column) {
            SCOPED_TRACE(table->horizontalHeaderItem(column)->text().toStdString());
            // A section at least as wide as its size hint has room for its whole title.
            EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column));
        }
        if (c.rows == 0) {
            EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
            EXPECT_FALSE(table->verticalScrollBar()->isVisible());
        }
    }
}

TEST_F(ModelPointEditorTest, SummaryFollowsAnEditAfterItsDelay) {
    // Without INIT_POLS a row counts as one policy, and without DURATIONIF_M the attained age
    // equals the age at entry.
    auto editor = open("book.csv", "POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM,SPCODE\n"
                                   "A1,40,1000,25,7\n");
    awaitSummary(*editor);
    EXPECT_EQ(editor->summaryText(),
              "<b>book.csv</b> · CSV format<br>1 rows · 1 policies<br>Sum assured "
              "$1,000<br>Annual premium $25<br>Fund value $0<br>Attained ages 40–40<br><span "
              "style='color:" +
                  kivo::studio::secondaryTextColor(editor->palette()).name() +
                  "'>Optional columns not present: SEX, SMOKER_STAT, "
                  "UW_CLASS, DURATIONIF_M, FUND_VALUE, INIT_POLS, MORT_MULT</span>");

    auto* table = editor->findChild<CsvTableModel*>();
    QElapsedTimer clock;
    // The clock starts before the first edit, so the time measured cannot be shorter than the
    // delay counted from any of the edits.
    clock.start();
    ASSERT_TRUE(table->insertRows(1, 1));
    for (const auto& [column, text] :
         QList<QPair<int, QString>>{{0, "B1"}, {1, "60"}, {2, "3000"}, {3, "70"}, {4, "8"}})
        ASSERT_TRUE(table->setData(table->index(1, column), text, Qt::EditRole));
    // The edits above ran without returning to the event loop, so the old summary is still in
    // place and the wait can notice the new one.
    const QString before = editor->summaryText();
    awaitSummary(*editor);
    EXPECT_GE(clock.elapsed(), ModelPointEditor::kSummaryDelayMs);
    EXPECT_NE(editor->summaryText(), before);
    EXPECT_TRUE(editor->summaryText().contains("2 rows · 2 policies"));
    EXPECT_EQ(spCodeRows(*editor), QList<QStringList>({{"7", "1", "1", "$1,000", "$25", "40–40"},
                                                       {"8", "1", "1", "$3,000", "$70", "60–60"}}));

    // A value studies cannot read turns the summary red and empties the breakdown.
    ASSERT_TRUE(table->setData(table->index(1, 2), "lots", Qt::EditRole));
    awaitSummary(*editor);
    // The message counts the header as row 1, so grid row 1 is row 3 of the file. The quotes
    // around the value are escaped because the summary is HTML.
    EXPECT_EQ(editor->summaryText(), "<span style='color:#c62828'><b>Not usable by studies "
                                     "yet:</b><br>book.csv row 3: SUM_ASSURED = &quot;lots&quot; "
                                     "is not a number.</span>");
    EXPECT_TRUE(spCodeRows(*editor).isEmpty());
    EXPECT_TRUE(editor->isModified());
}

} // namespace
