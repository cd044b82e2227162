// Table editors: a delimited file with a header warning, and model point files in CSV and in
// the RPT layout with their summary strip, one of them not yet usable by studies.
#include "studio/editors/tables/csv_document_editor.h"
#include "studio/editors/tables/model_point_editor.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/screen_capture.h"

#include "core/tests/support/test_files.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using kivo::studio::CsvDocumentEditor;
using kivo::studio::ModelPointEditor;
using kivo::studio::test::renderWidget;
using kivo::studio::test::writeScreen;

namespace {

class TableScreens : public kivo::studio::test::StudioTest {
protected:
    // Writes the bytes below the temporary folder and returns the full path. The tests call it
    // inside the editor's constructor arguments, so the file exists before the editor does.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        kivo::test::writeRaw(path, bytes);
        return path;
    }
    // Runs the event loop until the summary has text, for at most five seconds. It is called after
    // reload(), whose return alone doesn't mean that the summary is there.
    static void awaitSummary(ModelPointEditor& editor) {
        QTest::qWaitFor([&] { return !editor.summaryText().isEmpty(); }, 5000);
    }

    // A member, so the folder outlives the editor each test creates as a local and is removed
    // after it.
    QTemporaryDir dir_;
};

const QSize kPageSize(1000, 600);

// Seven rows over three SPCODE values. ModelPointEditorRpt depends on both the number of rows and
// the leading 1 of each, so change them together.
const QByteArray kPortfolio =
    "SPCODE,POL_NUMBER,AGE_AT_ENTRY,SEX,SMOKER_STAT,UW_CLASS,SUM_ASSURED,ANNUAL_PREM,"
    "DURATIONIF_M,FUND_VALUE,INIT_POLS,MORT_MULT\n"
    "101,TL000001,35,M,N,PREF,250000,412.50,18,0,1,1\n"
    "101,TL000002,42,F,N,STD,500000,980.00,40,0,1,1\n"
    "101,TL000003,51,M,S,STD,150000,1210.75,7,0,2,1.25\n"
    "102,UL000001,38,F,N,PREF,300000,2400.00,60,18250.40,1,1\n"
    "102,UL000002,45,M,N,STD,400000,3650.00,96,42110.00,1,1\n"
    "102,UL000003,29,F,S,SUB,100000,1500.00,12,1520.10,3,1.5\n"
    "103,GL000001,55,M,N,STD,75000,1875.00,150,0,12,1\n";

TEST_F(TableScreens, CsvEditor) {
    // Semicolons separate the fields, so the comma inside the quoted note is plain text. The
    // column names rate and Rate differ only in case.
    CsvDocumentEditor editor(file("assumptions/lapse/lapse_rates.csv",
                                  "duration;rate;Rate;note\n"
                                  "1;0.082;0.08;\"first year, high\"\n"
                                  "2;0.061;0.06;\n"
                                  "3;0.047;0.05;\n"
                                  "4;0.039;0.04;\n"
                                  "5;0.031;0.03;\"ultimate from here\"\n"),
                             kivo::ObjectKind::Table, nullptr);
    ASSERT_EQ(editor.reload(), "");
    EXPECT_TRUE(writeScreen(renderWidget(editor, kPageSize), "csv-editor"));
}

TEST_F(TableScreens, ModelPointEditorCsv) {
    ModelPointEditor editor(file("data/modelpoints/portfolio.csv", kPortfolio), nullptr);
    ASSERT_EQ(editor.reload(), "");
    awaitSummary(editor);
    EXPECT_TRUE(writeScreen(renderWidget(editor, kPageSize), "model-point-editor-csv"));
}

TEST_F(TableScreens, ModelPointEditorRpt) {
    // The exclamation mark lands directly before SPCODE and so marks the header line. NUMLINES has
    // to equal the number of rows in kPortfolio.
    QByteArray rpt = "Prophet model point file - term book\nNUMLINES,7\n!" + kPortfolio;
    // Puts the row marker before each data row: a line starting 101,TL000001 becomes
    // *,101,TL000001. The lines above don't begin with 1 and stay as they are; a row whose SPCODE
    // began with another digit would be left unmarked.
    rpt.replace("\n1", "\n*,1");
    ModelPointEditor editor(file("data/modelpoints/portfolio.rpt", rpt), nullptr);
    ASSERT_EQ(editor.reload(), "");
    awaitSummary(editor);
    EXPECT_TRUE(writeScreen(renderWidget(editor, kPageSize), "model-point-editor-rpt"));
}

TEST_F(TableScreens, ModelPointEditorNotUsable) {
    // This file has no SPCODE column, and the age in its second row is not a number. reload() is
    // still expected to report no error, so the file opens and the picture shows the editor with
    // it.
    ModelPointEditor editor(file("data/modelpoints/draft.csv",
                                 "POL_NUMBER,AGE,SUM_ASSURED\nD1,40,100000\nD2,abc,50000\n"),
                            nullptr);
    ASSERT_EQ(editor.reload(), "");
    awaitSummary(editor);
    EXPECT_TRUE(writeScreen(renderWidget(editor, kPageSize), "model-point-editor-not-usable"));
}

} // namespace
