/*
 * Checks the view that stands in for an editor when a file opens elsewhere: the facts it prints,
 * its refusal to save, and the buttons that pass the file's path to the desktop. The tests put
 * files in a temporary directory, build the view and call reload(), which returns an empty string
 * on success and an error message otherwise. Helpers in the fixture then find the label and the
 * buttons inside the view, while a recording launcher collects what the buttons ask for.
 */
#include "studio/editors/external_file_view.h"

#include "studio/platform.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/recording_launcher.h"

#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kivo::ObjectKind;
using kivo::studio::DocumentEditor;
using kivo::studio::ExternalFileView;

namespace {

class ExternalFileViewTest : public kivo::studio::test::StudioTest {
protected:
    // The label has no object name, so it is picked out by its traits: wrapped, centred, without a
    // pixmap and not directly in the change banner. If the view's label loses one of these traits,
    // this returns null.
    static QLabel* information(ExternalFileView& view) {
        for (auto* label : view.findChildren<QLabel*>())
            if (label->wordWrap() && label->alignment() == Qt::AlignCenter &&
                label->pixmap().isNull() && label->objectName().isEmpty() &&
                label->parentWidget() != view.findChild<QWidget*>("externalChangeBanner"))
                return label;
        return nullptr;
    }
    static QPushButton* button(ExternalFileView& view, const QString& text) {
        for (auto* b : view.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    QTemporaryDir dir_;
};

TEST_F(ExternalFileViewTest, ShowsTheFilesFactsAndTheReasonLiterally) {
    // The name mixes HTML markup characters with %1, which QString::arg would take for a
    // placeholder. The markup has to come out escaped and the %1 unreplaced.
    const QString path = dir_.filePath("a<b>&c %1.parquet");
    kivo::test::writeRaw(path, QByteArray(1536, 'x'));
    ExternalFileView view(path, ObjectKind::DataFile, "Parquet <files> 100% %1 open elsewhere.",
                          nullptr);
    ASSERT_EQ(view.reload(), "");
    QLabel* label = information(view);
    ASSERT_NE(label, nullptr);
    const QString modified =
        QLocale().toString(QFileInfo(path).lastModified(), QLocale::ShortFormat);
    // 1536 bytes divided by 1024 give 1.50 KiB. The title checked below keeps the raw name,
    // without escapes.
    EXPECT_EQ(label->text(),
              "<b>a&lt;b&gt;&amp;c %1.parquet</b><br>Data File · 1.50 KiB · modified " + modified +
                  "<br><br>Parquet &lt;files&gt; 100% %1 open elsewhere.");
    EXPECT_EQ(view.title(), "a<b>&c %1.parquet");
}

TEST_F(ExternalFileViewTest, AMissingFileShowsIconAndButtonsButNoFacts) {
    const QString path = dir_.filePath("gone.xlsx");
    ExternalFileView view(path, ObjectKind::Spreadsheet, "Spreadsheets open elsewhere.", nullptr);
    EXPECT_EQ(view.reload(), "File not found: " + QDir::toNativeSeparators(path));
    // The label is there even after a failed reload, but its text is empty.
    EXPECT_EQ(information(view)->text(), "");
    EXPECT_NE(button(view, "Open with Default Application"), nullptr);
    EXPECT_NE(button(view, kivo::studio::platform::revealActionText()), nullptr);
}

TEST_F(ExternalFileViewTest, NeverWritesItsFile) {
    const QString path = dir_.filePath("model.bin");
    kivo::test::writeRaw(path, "bytes");
    ExternalFileView view(path, ObjectKind::Unknown, "No editor.", nullptr);
    ASSERT_EQ(view.reload(), "");
    // The spies start after the load, so signals sent by reload() are not counted.
    QSignalSpy modified(&view, &DocumentEditor::modificationChanged);
    QSignalSpy saved(&view, &DocumentEditor::saved);
    EXPECT_FALSE(view.canSave());
    EXPECT_EQ(view.save(), "model.bin cannot be saved from Kivo Studio.");

    // Deleted on disk: the banner and the modified flag, and still no write.
    QFile::remove(path);
    view.handleExternalChange();
    EXPECT_TRUE(view.isModified());
    // The view is never shown, so isVisible() would be false here; isVisibleTo() tells whether the
    // banner would appear along with the view.
    EXPECT_TRUE(view.findChild<QWidget*>("externalChangeBanner")->isVisibleTo(&view));
    EXPECT_EQ(view.save(), "model.bin cannot be saved from Kivo Studio.");
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(modified.size(), 1);
    EXPECT_EQ(saved.size(), 0);
}

TEST_F(ExternalFileViewTest, ButtonsHandTheCurrentPathToTheDesktop) {
    const QString path = dir_.filePath("old.pdf");
    const QString renamed = dir_.filePath("new.pdf");
    kivo::test::writeRaw(path, "%PDF");
    ExternalFileView view(path, ObjectKind::Unknown, "No editor.", nullptr);
    ASSERT_EQ(view.reload(), "");
    // The launcher has to exist before the first click for that click to be recorded.
    kivo::studio::test::RecordingLauncher launcher;
    button(view, "Open with Default Application")->click();
    // No file exists under the new name; the buttons need just the path.
    view.setFilePath(renamed);
    button(view, kivo::studio::platform::revealActionText())->click();
    button(view, "Open with Default Application")->click();
    const QString shownItem = QUrl::fromLocalFile(renamed).toString(QUrl::FullyEncoded);
    EXPECT_EQ(launcher.launches, (QStringList{"open file://" + path, "showItems " + shownItem,
                                              "open file://" + renamed}));
    EXPECT_TRUE(information(view)->text().startsWith("<b>old.pdf</b>"))
        << "the facts wait for the next reload";
}

} // namespace
