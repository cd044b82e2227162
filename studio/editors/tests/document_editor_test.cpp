// The save and reload protocol every editor page shares, shown on the text page over real
// files: saving, failing to save, external changes, deletion, the banner and the self-write
// guard.
#include "studio/editors/document_editor.h"

#include "studio/editors/text/text_document_editor.h"
#include "studio/testing/isolated_settings.h"

#include "core/file_io.h"
#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using kivo::ObjectKind;
using kivo::studio::DocumentEditor;
using kivo::studio::TextDocumentEditor;
using kivo::test::contentOf;
using kivo::test::writeRaw;

namespace {

// The banner texts are compared in full, so a change of wording on the page has to be repeated
// here.
const char* kChangedWhileModified = "This file changed on disk while you have unsaved edits.";
const char* kDeleted = "This file was deleted or moved outside Kivo Studio. Save to recreate it.";

// One page over <temporary folder>/docs/notes.txt, first holding "one\n".
class DocumentEditorTest : public kivo::studio::test::StudioTest {
public:
    // Besides gtest, the protocol table calls this once per row, so it has to clean up whatever
    // the previous row left in the same temporary folder.
    void SetUp() override {
        folder_ = dir_.filePath("docs");
        path_ = folder_ + "/notes.txt";
        // After breakFolder the name belongs to a plain file, otherwise to a folder. QFile::remove
        // clears the first and removeRecursively the second; the one that doesn't apply does no
        // harm.
        QFile::remove(folder_);
        QDir(folder_).removeRecursively();
        writeRaw(path_, "one\n");
        page_ = std::make_unique<TextDocumentEditor>(path_, ObjectKind::Document, "notes", nullptr);
        // An empty text means success. The spies are attached after this load, so they count only
        // what a test causes itself.
        ASSERT_EQ(page_->reload(), "");
        modifications_ =
            std::make_unique<QSignalSpy>(page_.get(), &DocumentEditor::modificationChanged);
        saves_ = std::make_unique<QSignalSpy>(page_.get(), &DocumentEditor::saved);
    }

    QFrame* banner() const { return page_->findChild<QFrame*>("externalChangeBanner"); }
    QString bannerText() const { return banner()->findChild<QLabel*>()->text(); }
    // Gives null when no button has exactly this caption, and click and reloadOffered use the
    // result unchecked.
    QPushButton* bannerButton(const QString& text) const {
        for (auto* button : banner()->findChildren<QPushButton*>())
            if (button->text() == text)
                return button;
        return nullptr;
    }
    // The page itself is not shown in these tests, so isVisible would be false for everything.
    // isVisibleTo asks whether the banner would appear if the page did.
    bool bannerShown() const { return banner()->isVisibleTo(page_.get()); }
    // The banner can be up without this button, as after a reload from the banner that failed or
    // after a deletion.
    bool reloadOffered() const {
        return bannerShown() && bannerButton("Reload from Disk")->isVisibleTo(page_.get());
    }

    // Makes every write of the page fail: its folder becomes a plain file.
    void breakFolder() {
        // A failing ASSERT leaves just this helper; the calling test goes on.
        ASSERT_TRUE(QDir(folder_).removeRecursively());
        writeRaw(folder_, "not a folder");
    }

    // Members are destroyed in reverse order: the spies go before the page they watch, and the
    // folder goes last, after the page has closed.
    QTemporaryDir dir_;
    QString folder_;
    QString path_;
    std::unique_ptr<TextDocumentEditor> page_;
    std::unique_ptr<QSignalSpy> modifications_;
    std::unique_ptr<QSignalSpy> saves_;
};

// The state after the last step of a row. In "save with changes" the page's text stays "two" while
// the disk holds "two\n", since saving ends the last line without touching the text on the page.
struct Expected {
    bool failed;  // the last step returned an error text
    QString text; // the page's text
    bool modified;
    std::optional<QString> banner; // shown with this text, or hidden
    bool reloadOffered;
    std::optional<QByteArray> disk; // the file's bytes, or nothing there
    // The argument of each modificationChanged in order. An edit followed by a successful save
    // gives true, false; a silent reload gives none.
    QList<bool> modificationSignals;
    int savedSignals;
};

// Declared early because run takes a Case while Case holds a function over ProtocolTest. A
// reference is enough until run is defined below.
struct Case;

// Supplies the steps the table is written with. They return an empty text, meaning no error, so a
// row can end with either a step or a save. The members are public because the table's lambdas
// stand outside the class.
class ProtocolTest : public DocumentEditorTest {
public:
    void run(const Case& c);

    QString edit(const QString& text) {
        page_->setText(text);
        return {};
    }
    // The notice is given by a direct call straight after the write, so the page has reacted by
    // the time the step returns.
    QString changeOnDisk(const QByteArray& bytes) {
        writeRaw(path_, bytes);
        page_->handleExternalChange();
        return {};
    }
    QString deleteOnDisk() {
        QFile::remove(path_);
        page_->handleExternalChange();
        return {};
    }
    // QPushButton::click also works on a button that isn't visible, so a row that clicks doesn't
    // prove the button was offered.
    QString click(const QString& button) {
        bannerButton(button)->click();
        return {};
    }
};

struct Case {
    const char* name;
    std::function<QString(ProtocolTest&)> steps;
    Expected expected;
};

void ProtocolTest::run(const Case& c) {
    SCOPED_TRACE(c.name);
    // Errors of earlier steps are dropped unless the row checks them: a row that saves in vain and
    // then changes the disk counts as not failed.
    const QString result = c.steps(*this);
    const Expected& e = c.expected;
    EXPECT_EQ(!result.isEmpty(), e.failed) << result.toStdString();
    EXPECT_EQ(page_->text(), e.text);
    EXPECT_EQ(page_->isModified(), e.modified);
    EXPECT_EQ(bannerShown(), e.banner.has_value());
    if (e.banner) {
        EXPECT_EQ(bannerText(), *e.banner);
    }
    EXPECT_EQ(reloadOffered(), e.reloadOffered);
    if (e.disk) {
        EXPECT_EQ(contentOf(path_), *e.disk);
    } else {
        // Also holds when the folder itself has become a plain file, as there can be no file below
        // it.
        EXPECT_FALSE(QFileInfo(path_).isFile());
    }
    QList<bool> signalled;
    for (const auto& args : *modifications_)
        signalled << args.at(0).toBool();
    EXPECT_EQ(signalled, e.modificationSignals);
    EXPECT_EQ(saves_->size(), e.savedSignals);
}

// The protocol as one table: each row starts from a fresh, unmodified page.
const Case kCases[] = {
    {"save with changes",
     [](ProtocolTest& t) {
         t.edit("two");
         return t.page_->save();
     },
     {false, "two", false, std::nullopt, false, "two\n", {true, false}, 1}},
    {"save without changes",
     [](ProtocolTest& t) { return t.page_->save(); },
     {false, "one\n", false, std::nullopt, false, "one\n", {}, 1}},
    {"save failing keeps the edits and the flag",
     [](ProtocolTest& t) {
         // The edit comes before the folder breaks, so a failed save has something to lose. The
         // text and the flag must survive, and saved must not be sent.
         t.edit("two");
         t.breakFolder();
         return t.page_->save();
     },
     {true, "two", true, std::nullopt, false, std::nullopt, {true}, 0}},
    {"external change of an unmodified page reloads silently",
     [](ProtocolTest& t) { return t.changeOnDisk("changed\n"); },
     {false, "changed\n", false, std::nullopt, false, "changed\n", {}, 0}},
    {"external change of a modified page asks",
     [](ProtocolTest& t) {
         t.edit("mine");
         return t.changeOnDisk("theirs\n");
     },
     {false, "mine", true, QString(kChangedWhileModified), true, "theirs\n", {true}, 0}},
    {"Reload from Disk takes the disk's content",
     [](ProtocolTest& t) {
         t.edit("mine");
         t.changeOnDisk("theirs\n");
         return t.click("Reload from Disk");
     },
     {false, "theirs\n", false, std::nullopt, false, "theirs\n", {true, false}, 0}},
    {"Keep My Changes keeps the edits, and a save overwrites the disk",
     [](ProtocolTest& t) {
         t.edit("mine");
         t.changeOnDisk("theirs\n");
         // Closing the banner this way sends no signal and leaves the page modified. The false in
         // the expected signals comes from the save after it.
         t.click("Keep My Changes");
         EXPECT_FALSE(t.bannerShown());
         EXPECT_TRUE(t.page_->isModified());
         return t.page_->save();
     },
     {false, "mine", false, std::nullopt, false, "mine\n", {true, false}, 1}},
    {"deletion of an unmodified page",
     [](ProtocolTest& t) { return t.deleteOnDisk(); },
     {false, "one\n", true, QString(kDeleted), false, std::nullopt, {true}, 0}},
    {"deletion of a modified page signals nothing more",
     [](ProtocolTest& t) {
         // The edit has already raised the flag, so the deletion adds no second true.
         t.edit("mine");
         return t.deleteOnDisk();
     },
     {false, "mine", true, QString(kDeleted), false, std::nullopt, {true}, 0}},
    {"saving a deleted file recreates it",
     [](ProtocolTest& t) {
         // Deletion marks even an untouched page as modified, since its text no longer exists on
         // disk. The save then writes "one\n" again and lowers the flag, which gives true, false.
         t.deleteOnDisk();
         return t.page_->save();
     },
     {false, "one\n", false, std::nullopt, false, "one\n", {true, false}, 1}},
    {"a change right after a save is the page's own write",
     [](ProtocolTest& t) {
         t.edit("two");
         // The save starts the guard, so the notice that follows at once is taken for its echo.
         // Page and disk end up different, with no banner and no modified flag.
         t.page_->save();
         return t.changeOnDisk("theirs\n");
     },
     {false, "two", false, std::nullopt, false, "theirs\n", {true, false}, 1}},
    {"a change right after a failed save is ignored too",
     [](ProtocolTest& t) {
         t.edit("two");
         t.breakFolder();
         t.page_->save();
         // The plain file has to go, or the next step could not create the folder and the file in
         // it. The guard runs although the save failed, so the page shows no banner for the
         // foreign content.
         QFile::remove(t.folder_);
         return t.changeOnDisk("theirs\n");
     },
     {false, "two", true, std::nullopt, false, "theirs\n", {true}, 0}},
};

TEST_F(ProtocolTest, SaveAndReloadProtocol) {
    for (const Case& c : kCases) {
        // gtest has already called SetUp before the body, so each pass ends the previous round
        // first. The TearDown that gtest calls after the body then closes the last one.
        TearDown();
        SetUp();
        run(c);
    }
}

TEST_F(DocumentEditorTest, FailedSaveReturnsTheWritersSentence) {
    page_->setText("two");
    breakFolder();
    // Calling the writer directly on the same broken path yields the expected sentence, so the
    // page has to pass it on unaltered. The content "x" plays no part, as the write fails on the
    // folder.
    EXPECT_EQ(page_->save(), kivo::io::writeFileAtomic(path_, "x"));
    EXPECT_TRUE(page_->save().startsWith("Cannot create folder "));
}

TEST_F(DocumentEditorTest, SelfWriteGuardEndsHalfASecondAfterTheWrite) {
    QElapsedTimer clock;
    // Started before the save, so the clock runs ahead of the guard. A reading below the guard
    // time therefore proves the guard still holds, and the final check can't fail merely because
    // the clock started late.
    clock.start();
    ASSERT_EQ(page_->save(), "");
    writeRaw(path_, "theirs\n");
    QTest::qWait(250);
    page_->handleExternalChange();
    // Only a notice handled within the guard is sure to be ignored; a machine too busy to get
    // there in time proves nothing either way.
    if (clock.elapsed() < DocumentEditor::kSelfWriteGuardMs) {
        EXPECT_EQ(page_->text(), "one\n") << "still guarded";
    }
    // The guard never ends early; poll until it has, under any load.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The file isn't written again, and a notice ignored during the guard is lost, so each
            // poll has to give a new one.
            page_->handleExternalChange();
            return page_->text() == "theirs\n";
        },
        30000));
    EXPECT_GE(clock.elapsed(), DocumentEditor::kSelfWriteGuardMs);
}

// qSleep blocks the thread without handling events. A guard that ended through a queued timer
// would still look active here, so its end has to be judged by the time passed.
TEST_F(DocumentEditorTest, AChangeAfterTheGuardCountsThoughTheEventLoopWasHeldUp) {
    ASSERT_EQ(page_->save(), "");
    // As on a busy machine: nothing of the event loop runs until well after the guard.
    QTest::qSleep(DocumentEditor::kSelfWriteGuardMs + 100);
    writeRaw(path_, "theirs\n");
    page_->handleExternalChange();
    EXPECT_EQ(page_->text(), "theirs\n");
}

TEST_F(DocumentEditorTest, ReloadFailures) {
    // A silent reload that fails offers to try again.
    QFile::remove(path_);
    // A folder in place of the file still exists, so this isn't taken for a deletion, but it can't
    // be read as a file.
    ASSERT_TRUE(QDir().mkpath(path_));
    // Reads the same path directly to learn the error text the banner must show.
    const QString error = kivo::io::readFile(path_, 1024).error;
    ASSERT_FALSE(error.isEmpty());
    page_->handleExternalChange();
    EXPECT_TRUE(bannerShown());
    EXPECT_EQ(bannerText(), error);
    EXPECT_TRUE(reloadOffered());
    EXPECT_FALSE(page_->isModified());

    // The banner's own reload that fails shows the error with Keep My Changes only.
    bannerButton("Reload from Disk")->click();
    EXPECT_TRUE(bannerShown());
    EXPECT_EQ(bannerText(), error);
    EXPECT_FALSE(reloadOffered());
    // A failed reload leaves the text loaded earlier in place.
    EXPECT_EQ(page_->text(), "one\n");
}

TEST_F(DocumentEditorTest, ModifiedFlagSignalsOnlyChanges) {
    page_->setModified(true);
    page_->setModified(true);
    EXPECT_EQ(modifications_->size(), 1);
    page_->setModified(false);
    // Reloading an unmodified page changes nothing about the flag, so the count stays at the two
    // real changes, to true and back to false.
    ASSERT_EQ(page_->reload(), "");
    EXPECT_EQ(modifications_->size(), 2);
}

TEST_F(DocumentEditorTest, TitleAndFilePath) {
    EXPECT_EQ(page_->title(), "notes.txt");
    QSignalSpy status(page_.get(), &DocumentEditor::statusTextChanged);
    page_->setText("edited");
    // Drops whatever setText sent, so the count below belongs to setFilePath alone.
    status.clear();
    // No such file exists. The page merely takes on the new path and keeps its kind, its text and
    // its unsaved edits; the title keeps both endings.
    page_->setFilePath(dir_.filePath("other/renamed.tar.gz"));
    EXPECT_EQ(status.size(), 1);
    EXPECT_EQ(page_->title(), "renamed.tar.gz");
    EXPECT_EQ(page_->filePath(), dir_.filePath("other/renamed.tar.gz"));
    EXPECT_EQ(page_->kind(), ObjectKind::Document);
    EXPECT_EQ(page_->text(), "edited");
    EXPECT_TRUE(page_->isModified());
}

TEST_F(DocumentEditorTest, BannerLooksTheSame) {
    QFrame* frame = banner();
    ASSERT_NE(frame, nullptr);
    // isHidden tells whether the banner was hidden explicitly, so it means something even though
    // the page isn't shown.
    EXPECT_TRUE(frame->isHidden());
    EXPECT_EQ(frame->frameShape(), QFrame::StyledPanel);
    EXPECT_TRUE(frame->autoFillBackground());
    // The colours are checked per group, because a palette set for the active group alone would
    // change when the window loses focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(frame->palette().color(group, QPalette::Window), QColor("#fff3cd"));
        EXPECT_EQ(frame->palette().color(group, QPalette::WindowText), QColor("#664d03"));
    }
    EXPECT_NE(bannerButton("Reload from Disk"), nullptr);
    EXPECT_NE(bannerButton("Keep My Changes"), nullptr);
}

} // namespace
