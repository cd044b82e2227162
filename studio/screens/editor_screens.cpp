// Editor pages: the view of a file without an editor, a JSON definition with an error line,
// a Markdown file with its preview, the external-change banner, and a file that is not UTF-8.
#include "studio/editors/external_file_view.h"
#include "studio/editors/text/text_document_editor.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/screen_capture.h"

#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using kivo::ObjectKind;
using kivo::studio::ExternalFileView;
using kivo::studio::TextDocumentEditor;
using kivo::studio::test::renderWidget;
using kivo::studio::test::writeScreen;

namespace {

class EditorScreens : public kivo::studio::test::StudioTest {
protected:
    QString file(const QString& relative, const QByteArray& bytes) {
        const QString path = dir_.filePath(relative);
        kivo::test::writeRaw(path, bytes);
        return path;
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
    ExternalFileView view(file("results/run-1/parquet/policies.parquet", QByteArray(48211, 'p')),
                          ObjectKind::DataFile,
                          "Parquet files are read by other tools; Kivo Studio has no editor for them.",
                          nullptr);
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
}

TEST_F(EditorScreens, MarkdownWithPreview) {
    TextDocumentEditor page(file("docs/README.md",
                                 "# Term Life 2025\n\n"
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
    page.setText("Assumptions agreed on 3 March.\nLapse table still open.\n");
    kivo::test::writeRaw(path, "Changed elsewhere.\n");
    page.handleExternalChange();
    EXPECT_TRUE(writeScreen(renderWidget(page, kPageSize), "external-change-banner"));
}

TEST_F(EditorScreens, NotUtf8) {
    TextDocumentEditor page(file("data/raw/legacy.txt", "Caf\xE9 cr\xE8me, na\xEFve\n"),
                            ObjectKind::Unknown, {}, nullptr);
    ASSERT_EQ(page.reload(), "");
    EXPECT_TRUE(writeScreen(renderWidget(page, kPageSize), "text-editor-not-utf8"));
}

} // namespace
