/*
 * Checks which page EditorFactory creates for a path and its object type. One test walks through a
 * fixture project, classifying each path first, as far as the real registry goes. Another hands
 * the factory types picked by hand, often at odds with the file's ending, to pin down which rule
 * wins, and follows failed loads through the page shown, its reason and the log. Pages are
 * children of a local parent widget, which deletes them when it goes out of scope. The fixture
 * project and the pipeline runs are shared by the suite, while other files go into a temporary
 * folder per test.
 */
#include "studio/editors/editor_factory.h"

#include "studio/editors/external_file_view.h"
#include "studio/editors/results/pipeline_report_view.h"
#include "studio/editors/results/results_view.h"
#include "studio/editors/tables/csv_document_editor.h"
#include "studio/editors/tables/model_point_editor.h"
#include "studio/editors/tests/support/fixture_study.h"
#include "studio/editors/tests/support/pipeline_runs.h"
#include "studio/editors/text/markdown_preview.h"
#include "studio/editors/text/text_document_editor.h"
#include "studio/testing/category_log.h"
#include "studio/testing/isolated_settings.h"

#include "core/object_type_registry.h"
#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kivo::ObjectKind;
using kivo::ObjectTypeInfo;
using kivo::ObjectTypeRegistry;
using kivo::studio::DocumentEditor;
using kivo::studio::EditorFactory;
using kivo::studio::ExternalFileView;

namespace {

// Fixed reasons for files without an editor. The rules test also uses them to tell such files from
// failed loads.
const char* kNoEditor = "Kivo Studio has no editor for this file type.";
const char* kParquet = "Parquet files are browsed through results views and pipelines.";
const char* kSpreadsheet = "Spreadsheets are read by pipelines; open them in Excel to edit.";

class EditorFactoryTest : public kivo::studio::test::StudioTest {
protected:
    // Built once for the whole suite and shared through static pointers, so a test that changed
    // them would affect those after it.
    static void SetUpTestSuite() {
        study_ = new kivo::studio::test::FixtureStudy;
        pipelines_ = new kivo::studio::test::PipelineRuns;
    }
    static void TearDownTestSuite() {
        delete study_;
        delete pipelines_;
    }

    // The reason line of a read-only page, as shown (HTML-escaped).
    static bool showsReason(DocumentEditor& page, const QString& reason) {
        // The reason is escaped before the search because the label holds HTML: a path with "&"
        // appears there as "&amp;".
        for (auto* label : page.findChildren<QLabel*>())
            if (label->text().contains(reason.toHtmlEscaped()))
                return true;
        return false;
    }

    static kivo::studio::test::FixtureStudy* study_;
    static kivo::studio::test::PipelineRuns* pipelines_;
    QTemporaryDir dir_;
};

kivo::studio::test::FixtureStudy* EditorFactoryTest::study_ = nullptr;
kivo::studio::test::PipelineRuns* EditorFactoryTest::pipelines_ = nullptr;

TEST_F(EditorFactoryTest, EveryFileOfTheFixtureProjectOpensInItsPage) {
    // The last part of this test opens this folder, so without it there is nothing to check.
    ASSERT_FALSE(study_->resultsFolder().isEmpty());
    const QDir root(study_->projectRoot());
    const struct {
        const char* path;
        bool folder;
        const char* page;
    } cases[] = {
        {"kivo.project.json", false, "kivo::studio::TextDocumentEditor"},
        {"README.md", false, "kivo::studio::TextDocumentEditor"},
        {"assumptions/economic/EquityHistory.csv", false, "kivo::studio::CsvDocumentEditor"},
        {"assumptions/economic/EquityHistory.table.json", false,
         "kivo::studio::TextDocumentEditor"},
        {"assumptions/mortality/SelectUltimate2024.csv", false, "kivo::studio::CsvDocumentEditor"},
        {"data/modelpoints/term_life.csv", false, "kivo::studio::ModelPointEditor"},
        {"data/modelpoints/universal_life.rpt", false, "kivo::studio::ModelPointEditor"},
        {"model/products/TermLife.product.json", false, "kivo::studio::TextDocumentEditor"},
        {"runs/QuarterlyValuation.runplan.json", false, "kivo::studio::TextDocumentEditor"},
        {"runs/Standard.runconfig.json", false, "kivo::studio::TextDocumentEditor"},
        {"scenarios/Baseline.scenario.json", false, "kivo::studio::TextDocumentEditor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The registry gets the path relative to the project, the factory the full one.
        const ObjectTypeInfo info = ObjectTypeRegistry::classify(c.path, c.folder);
        QWidget parent;
        DocumentEditor* page = EditorFactory::create(root.filePath(c.path), info, &parent);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->parent(), &parent);
        // Compares the exact class name with its namespace, so a subclass would not pass.
        EXPECT_STREQ(page->metaObject()->className(), c.page);
        EXPECT_EQ(page->filePath(), root.filePath(c.path));
    }

    const QString results = root.relativeFilePath(study_->resultsFolder());
    QWidget parent;
    DocumentEditor* view = EditorFactory::create(
        study_->resultsFolder(), ObjectTypeRegistry::classify(results, true), &parent);
    // Unlike the name comparison above, this cast would also accept a subclass of ResultsView.
    EXPECT_NE(qobject_cast<kivo::studio::ResultsView*>(view), nullptr);
    EXPECT_EQ(view->kind(), ObjectKind::RunResults);
}

// Where type and ending disagree, the row shows which one counts. A .parquet file typed as a
// spreadsheet gets the Parquet reason, and a .RPT typed as a data file opens as model points. For
// .tsv the type decides: model points open in ModelPointEditor, a data file in CsvDocumentEditor.
TEST_F(EditorFactoryTest, RulesInTheirOrder) {
    ASSERT_FALSE(pipelines_->writtenReport().isEmpty());
    // Writes the file and returns its full path, so a table row creates its own input while the
    // table is being built.
    const auto file = [&](const QString& name, const QByteArray& bytes = "x\n") {
        kivo::test::writeRaw(dir_.filePath(name), bytes);
        return dir_.filePath(name);
    };
    QFile big(file("notes/big.txt"));
    ASSERT_TRUE(big.open(QIODevice::ReadWrite));
    // One byte over the limit: 32 * 1024 * 1024 + 1 = 33,554,433. The expected sentence still says
    // 32.0 MB because the size is rounded to one decimal. resize sets the length without the test
    // having to write the data.
    ASSERT_TRUE(big.resize(32LL * 1024 * 1024 + 1));
    big.close();

    const QString brokenResults = dir_.filePath("results/Broken_1");
    // The folder stays empty, so opening it as run results fails on the absent summary.json.
    QDir().mkpath(brokenResults);
    // Names the same kind as a pipeline report but stands alone, and is expected to open as plain
    // text, unlike the report written by a real run.
    const QString loose =
        file("results/pipelines/plain/control_report.json", R"({"kind": "pipelineControlReport"})");
    const struct {
        QString path;
        ObjectTypeInfo info;
        const char* page;
        // Empty for rows that open in a real editor, which skips the reason check.
        QString reason;          // for the read-only page
        bool reasonShown = true; // a file that is gone shows no information line at all
    } cases[] = {
        {pipelines_->writtenReport(),
         {ObjectKind::Unknown, {}, {}},
         "kivo::studio::PipelineReportView",
         {}},
        {loose, {ObjectKind::Unknown, {}, {}}, "kivo::studio::TextDocumentEditor", {}},
        {file("data/raw/BOOK.RPT", "!POL_NUMBER\n*,A\n"),
         {ObjectKind::DataFile, {}, {}},
         "kivo::studio::ModelPointEditor",
         {}},
        {file("data/raw/points.tsv", "a\tb\n"),
         {ObjectKind::ModelPoints, {}, {}},
         "kivo::studio::ModelPointEditor",
         {}},
        {file("data/raw/rates.TSV", "a\tb\n"),
         {ObjectKind::DataFile, {}, {}},
         "kivo::studio::CsvDocumentEditor",
         {}},
        {file("docs/NOTES.MD", "# Notes\n"),
         {ObjectKind::Document, {}, {}},
         "kivo::studio::TextDocumentEditor",
         {}},
        {file("queries/q.sql"),
         {ObjectKind::Unknown, {}, {}},
         "kivo::studio::TextDocumentEditor",
         {}},
        {file(".gitignore"), {ObjectKind::Unknown, {}, {}}, "kivo::studio::TextDocumentEditor", {}},
        {file("results/run/policies.parquet"),
         {ObjectKind::DataFile, {}, {}},
         "kivo::studio::ExternalFileView",
         kParquet},
        {file("data/raw/book.parquet"),
         {ObjectKind::Spreadsheet, {}, {}},
         "kivo::studio::ExternalFileView",
         kParquet},
        {file("data/raw/book.xlsx"),
         {ObjectKind::Spreadsheet, {}, {}},
         "kivo::studio::ExternalFileView",
         kSpreadsheet},
        {file("data/raw/blob.bin"),
         {ObjectKind::Unknown, {}, {}},
         "kivo::studio::ExternalFileView",
         kNoEditor},
        {dir_.filePath("notes/big.txt"),
         {ObjectKind::Unknown, {}, {}},
         "kivo::studio::ExternalFileView",
         QDir::toNativeSeparators(dir_.filePath("notes/big.txt")) +
             " is 32.0 MB, above the 32 MB limit for in-memory files. Convert large data to "
             "Parquet."},
        {brokenResults,
         {ObjectKind::RunResults, "Broken_1", {}},
         "kivo::studio::ExternalFileView",
         "File not found: " +
             QDir::toNativeSeparators(QDir(brokenResults).filePath("summary.json"))},
        {dir_.filePath("data/gone.csv"),
         {ObjectKind::DataFile, {}, {}},
         "kivo::studio::ExternalFileView",
         "File not found: " + QDir::toNativeSeparators(dir_.filePath("data/gone.csv")),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Created anew on each pass, so its lines belong to this one file.
        kivo::studio::test::CategoryLog log("kivo.editors");
        QWidget parent;
        DocumentEditor* page = EditorFactory::create(c.path, c.info, &parent);
        ASSERT_NE(page, nullptr);
        EXPECT_STREQ(page->metaObject()->className(), c.page);
        EXPECT_EQ(parent.findChildren<DocumentEditor*>().size(), 1); // a failed page is gone
        const bool loadFailed = !c.reason.isEmpty() && c.reason != kParquet &&
                                c.reason != kSpreadsheet && c.reason != kNoEditor;
        if (!c.reason.isEmpty()) {
            // Compared with reasonShown rather than expected to be true, because for gone.csv the
            // reason must be absent from the page although it is still logged.
            EXPECT_EQ(showsReason(*page, c.reason), c.reasonShown);
        }
        // The whole log is compared, so a second message or one for a file that opened normally
        // would fail.
        EXPECT_EQ(log.lines(), loadFailed ? QStringList{c.reason} : QStringList{});
        if (const auto* view = qobject_cast<ExternalFileView*>(page))
            EXPECT_EQ(view->isStandIn(), loadFailed);
    }
}

// The rules test sees just the page's class for an ending in capitals; this one looks inside for
// the preview, which has to ignore case as well.
TEST_F(EditorFactoryTest, MarkdownInCapitalsGetsItsPreview) {
    kivo::test::writeRaw(dir_.filePath("README.MD"), "# Title\n");
    QWidget parent;
    DocumentEditor* page =
        EditorFactory::create(dir_.filePath("README.MD"), {ObjectKind::Document, {}, {}}, &parent);
    EXPECT_NE(page->findChild<kivo::studio::MarkdownPreview*>(), nullptr);
}

} // namespace
