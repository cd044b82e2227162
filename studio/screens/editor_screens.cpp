// Editor pages: the view of a file without an editor, a JSON definition with an error line
// (also after a Shift+Return above it), a Markdown file with its preview, the external-change
// banner, a file that is not UTF-8, a delimited file with a header warning, one with more
// warnings than fit on a line and one with a huge cell and column name, and model point files
// in CSV and in the RPT layout with their summary strip, one of them not yet usable by studies.
#include "studio/editors/editor_factory.h"
#include "studio/editors/external_file_view.h"
#include "studio/editors/tables/csv_document_editor.h"
#include "studio/editors/tables/model_point_editor.h"
#include "studio/editors/text/text_document_editor.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/screen_capture.h"

#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using kivo::ObjectKind;
using kivo::studio::CsvDocumentEditor;
using kivo::studio::ExternalFileView;
using kivo::studio::ModelPointEditor;
using kivo::studio::TextDocumentEditor;
using kivo::studio::test::renderWidget;
using kivo::studio::test::writeScreen;

namespace {

class EditorScreens : public kivo::studio::test::StudioTest {
protected:
    // Returns the path only after the bytes are on disk, so a call placed among an editor's
    // constructor arguments has the file ready before the editor exists. The files go away with
    // `dir_` at the end of the test.
    QString file(const QString& relative, const QByteArray& bytes) {
        const QString path = dir_.filePath(relative);
        kivo::test::writeRaw(path, bytes);
        return path;
    }
    // The CSV editor over <relative> holding `bytes`, pictured at `size` as <name>.png.
    void shootCsv(const QString& relative, const QByteArray& bytes, ObjectKind kind,
                  const QSize& size, const QString& name) {
        CsvDocumentEditor editor(file(relative, bytes), kind, nullptr);
        // An empty text means the load succeeded. A failed assertion returns from this helper
        // only, so the picture is skipped but the calling test goes on.
        ASSERT_EQ(editor.reload(), "");
        EXPECT_TRUE(writeScreen(renderWidget(editor, size), name));
    }
    // The summary may still be empty when `reload` returns, so this runs the event loop until it
    // has text, for up to 30 s. On a timeout the failure is recorded, yet the caller still takes
    // its picture.
    static void awaitSummary(ModelPointEditor& editor) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.summaryText().isEmpty(); }, 30000));
    }

    QTemporaryDir dir_;
};

const QSize kPageSize(900, 560);

const QByteArray kRunConfig = R"({
  "kind": "runConfig",
  "schemaVersion": 1,
  "name": "base",
  "description": "Quarterly adequacy run",
  "trials": 1000,
  "confidence": 0.95,
  "seed": 20250101,
  "testingPoints": [5, 10, 20],
  "chunks": true,
  "results": null
}
)";

TEST_F(EditorScreens, ExternalFileView) {
    // The content is 48,211 times the letter p and no valid Parquet; the view must still load
    // without a failure text.
    ExternalFileView view(
        file("results/run-1/parquet/policies.parquet", QByteArray(48211, 'p')),
        ObjectKind::DataFile,
        "Parquet files are read by other tools; Kivo Studio has no editor for them.", nullptr);
    ASSERT_EQ(view.reload(), "");
    EXPECT_TRUE(writeScreen(renderWidget(view, kPageSize), "external-file-view"));
}

TEST_F(EditorScreens, JsonDefinition) {
    TextDocumentEditor page(file("runs/base.runconfig.json", kRunConfig), ObjectKind::RunConfig,
                            "base", nullptr);
    ASSERT_EQ(page.reload(), "");
    EXPECT_TRUE(writeScreen(renderWidget(page, kPageSize), "text-editor-json-valid"));

    QByteArray broken = kRunConfig;
    broken.replace("\"trials\": 1000,", "\"trials\": 1000,,");
    page.setText(QString::fromUtf8(broken));
    page.goToLine(3);
    EXPECT_TRUE(writeScreen(renderWidget(page, kPageSize), "text-editor-json-error"));

    // Shift+Return after the name: the error moves down a line, and so does its mark.
    page.goToLine(4);
    auto* editor = page.findChild<QPlainTextEdit*>("codeEditor");
    editor->moveCursor(QTextCursor::EndOfLine);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    // Called directly so that the picture does not depend on when the page would check typed text
    // by itself.
    page.validateNow();
    EXPECT_TRUE(writeScreen(renderWidget(page, kPageSize), "text-editor-json-shift-return"));
}

TEST_F(EditorScreens, MarkdownWithPreview) {
    // The text has two heading levels, bold, italic, inline code, a list and a link, so one
    // picture covers the preview of each.
    TextDocumentEditor page(file("docs/README.md", "# Term Life 2025\n\n"
                                                   "Premium adequacy of the **term life** book.\n\n"
                                                   "## Inputs\n\n"
                                                   "- model points: `data/modelpoints/term.csv`\n"
                                                   "- mortality: *CSO 2017*\n\n"
                                                   "See [the SOA tables](https://mort.soa.org).\n"),
                            ObjectKind::Document, "README", nullptr);
    ASSERT_EQ(page.reload(), "");
    EXPECT_TRUE(writeScreen(renderWidget(page, kPageSize), "text-editor-markdown"));
}

TEST_F(EditorScreens, ExternalChangeBanner) {
    const QString path = file("docs/notes.txt", "Assumptions agreed on 3 March.\n");
    TextDocumentEditor page(path, ObjectKind::Unknown, {}, nullptr);
    ASSERT_EQ(page.reload(), "");
    // The order matters: the page is edited after loading, then the file is overwritten, so the
    // page's text matches neither the loaded text nor the disk. The change is reported by hand
    // below instead of waiting for a file watcher.
    page.setText("Assumptions agreed on 3 March.\nLapse table still open.\n");
    kivo::test::writeRaw(path, "Changed elsewhere.\n");
    page.handleExternalChange();
    EXPECT_TRUE(writeScreen(renderWidget(page, kPageSize), "external-change-banner"));
}

TEST_F(EditorScreens, NotUtf8) {
    // The three accented letters are single Latin-1 bytes. Each would open a longer sequence in
    // UTF-8, but a plain character follows, so decoding fails there; `reload` is still expected to
    // succeed.
    TextDocumentEditor page(file("data/raw/legacy.txt", "Caf\xE9 cr\xE8me, na\xEFve\n"),
                            ObjectKind::Unknown, {}, nullptr);
    ASSERT_EQ(page.reload(), "");
    EXPECT_TRUE(writeScreen(renderWidget(page, kPageSize), "text-editor-not-utf8"));
}

const QSize kTablePageSize(1000, 600);

// Seven rows of twelve fields, each row starting with the digit 1. The RPT test relies on both: it
// states the row count and finds the row starts by that digit.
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

TEST_F(EditorScreens, CsvEditor) {
    // Fields are split by semicolons while one quoted note contains a comma. `rate` and `Rate`
    // differ only in case, which gives the header something to warn about.
    shootCsv("assumptions/lapse/lapse_rates.csv",
             "duration;rate;Rate;note\n"
             "1;0.082;0.08;\"first year, high\"\n"
             "2;0.061;0.06;\n"
             "3;0.047;0.05;\n"
             "4;0.039;0.04;\n"
             "5;0.031;0.03;\"ultimate from here\"\n",
             ObjectKind::Table, kTablePageSize, "csv-editor");
}

TEST_F(EditorScreens, CsvEditorWithManyHeaderWarnings) {
    // The eleven columns hold three empty names and four pairs that differ only in case. The long
    // premium names and the narrow 640-pixel page leave little room for the warnings.
    shootCsv("data/raw/export.csv",
             ",,,POLICY_NUMBER,policy_number,SUM_ASSURED,sum_assured,"
             "ANNUAL_PREMIUM_INCLUDING_RIDERS_AND_POLICY_FEES,"
             "annual_premium_including_riders_and_policy_fees,x,X\n"
             "1,2,3,TL1,TL1,250000,250000,412.5,412.5,a,b\n",
             ObjectKind::DataFile, {640, 360}, "csv-editor-many-warnings");
}

// Five named columns and 500 empty names: a few warnings and a count, the grid keeps the page.
TEST_F(EditorScreens, CsvEditorWith500EmptyHeaderNames) {
    // Each comma after `premium` adds a column with an empty name, 505 columns in all, while the
    // rows below fill only the first five.
    shootCsv("data/raw/wide.csv",
             "policy_id,name,age,sum_assured,premium" + QByteArray(500, ',') +
                 "\n1,Ann,40,100000,250\n2,Bob,35,200000,410\n3,Cy,51,50000,180\n",
             ObjectKind::DataFile, {800, 500}, "csv-editor-500-empty-names");
}

// A cell and a column name of 100,000 characters each: both shown cut, with their length.
TEST_F(EditorScreens, CsvEditorWithHugeTexts) {
    // The second row holds short values in the same columns, so the picture shows a cut cell
    // beside an ordinary one.
    shootCsv("data/raw/notes.csv",
             "id," + QByteArray(100'000, 'N') + ",amount\n1," + QByteArray(100'000, 'c') +
                 ",250\n2,short,410\n",
             ObjectKind::DataFile, {800, 300}, "csv-editor-huge-texts");
}

TEST_F(EditorScreens, CsvEditorNotUtf8) {
    // The literal is split after `\xE9` because the next letter, e, is a hex digit and would
    // otherwise be read as part of the escape.
    shootCsv("data/raw/latin1.csv",
             "policy_id,name,age\n1,M\xFCller,40\n2,Ren\xE9"
             "e,35\n",
             ObjectKind::DataFile, {800, 360}, "csv-editor-not-utf8");
}

TEST_F(EditorScreens, ModelPointEditorCsv) {
    ModelPointEditor editor(file("data/modelpoints/portfolio.csv", kPortfolio), nullptr);
    ASSERT_EQ(editor.reload(), "");
    awaitSummary(editor);
    EXPECT_TRUE(writeScreen(renderWidget(editor, kTablePageSize), "model-point-editor-csv"));
}

TEST_F(EditorScreens, ModelPointEditorRpt) {
    QByteArray rpt = "Prophet model point file - term book\nNUMLINES,7\n!" + kPortfolio;
    // Turns `101,TL000001` at a line start into `*,101,TL000001`. The header is left alone because
    // it follows the exclamation mark, and so is the line count, which must stay equal to the
    // number of rows.
    rpt.replace("\n1", "\n*,1");
    ModelPointEditor editor(file("data/modelpoints/portfolio.rpt", rpt), nullptr);
    ASSERT_EQ(editor.reload(), "");
    awaitSummary(editor);
    EXPECT_TRUE(writeScreen(renderWidget(editor, kTablePageSize), "model-point-editor-rpt"));
}

TEST_F(EditorScreens, ModelPointEditorNotUsable) {
    ModelPointEditor editor(file("data/modelpoints/draft.csv",
                                 "POL_NUMBER,AGE,SUM_ASSURED\nD1,40,100000\nD2,abc,50000\n"),
                            nullptr);
    // The age `abc` in the second row does not make the load fail; the file opens, and the summary
    // awaited next must have text for it too.
    ASSERT_EQ(editor.reload(), "");
    awaitSummary(editor);
    EXPECT_TRUE(writeScreen(renderWidget(editor, kTablePageSize), "model-point-editor-not-usable"));
}

TEST_F(EditorScreens, FailedLoad) {
    QWidget parent;
    // Goes through the factory and not an editor class, because the picture is of what the factory
    // returns for a file that cannot be loaded. Unlike the RPT file above, this one has no line of
    // column names starting with an exclamation mark.
    kivo::studio::DocumentEditor* page = kivo::studio::EditorFactory::create(
        file("data/modelpoints/broken.rpt", "NUMLINES,2\n*,A1,40\n*,A2,45\n"),
        {ObjectKind::ModelPoints, "broken", {}}, &parent);
    EXPECT_TRUE(writeScreen(renderWidget(*page, kPageSize), "editor-failed-load"));
}

} // namespace
