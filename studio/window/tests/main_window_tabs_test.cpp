/*
 * Drives the main window's document tabs against a real project on disk: opening, marking, saving,
 * prompting, closing, and following changes made outside the editors. The tests open files through
 * the window, change the editor or the file, then read back tab texts, banners, titles, log lines
 * and disk content. Changes on disk reach the editors through notices that arrive while events
 * run, so those tests poll with a time limit instead of checking at once. An outside write must
 * also come later than kSelfWriteGuardMs after the editor's own load or save, or it may be taken
 * for the editor's own. Answers to message boxes are set up before the call that raises them.
 */
#include "studio/window/main_window.h"

#include "analysis/adequacy_study.h"
#include "analysis/study_inputs.h"
#include "core/file_io.h"
#include "core/tests/support/test_files.h"
#include "studio/editors/document_editor.h"
#include "studio/editors/external_file_view.h"
#include "studio/editors/results/results_view.h"
#include "studio/editors/tables/csv_document_editor.h"
#include "studio/editors/text/text_document_editor.h"
#include "studio/project_session.h"
#include "studio/testing/category_log.h"
#include "studio/testing/shown_text.h"
#include "studio/window/tests/support/window_test.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::studio::test {
namespace {

// An upper limit, not a delay: qWaitFor returns as soon as its condition holds, so a generous
// value costs time only when a test is about to fail.
constexpr int kChangeWaitMs = 20000;
// These paths are relative to the project root and use forward slashes. They go through
// project().path() before being opened, and through QDir::toNativeSeparators where a tool tip is
// expected to show them.
const QString kRunConfig = QStringLiteral("runs/Standard.runconfig.json");
const QString kRunPlan = QStringLiteral("runs/QuarterlyValuation.runplan.json");
const QString kReadme = QStringLiteral("README.md");

class MainWindowTabsTest : public WindowTest {
protected:
    // The project is open before a test body runs, so the tests can open files straight away.
    void SetUp() override { openProject(); }

    // Null when the window opened nothing or chose another kind of editor, so a non-null result
    // also proves that the file got the text editor.
    TextDocumentEditor* openText(const QString& relativePath) {
        return qobject_cast<TextDocumentEditor*>(window().openFile(project().path(relativePath)));
    }

    // An edit that leaves the file's meaning alone.
    static void edit(TextDocumentEditor* editor) { editor->setText(editor->text() + "\n"); }

    // An editor that is no longer in the tab widget has index -1, for which Qt returns an empty
    // text.
    QString tabText(DocumentEditor* editor) {
        QTabWidget* tabs = window().documentTabs();
        return tabs->tabText(tabs->indexOf(editor));
    }

    // An empty result stands for no banner as well as for a hidden one, so tests can wait for it
    // to become non-empty.
    static QString bannerText(DocumentEditor* editor) {
        const auto* banner = editor->findChild<QFrame*>("externalChangeBanner");
        // isHidden() asks whether the banner itself was hidden. isVisible() would also be false
        // when the tab is in the background or the window is not shown, and would lose a banner
        // that is really up.
        if (!banner || banner->isHidden())
            return {};
        return banner->findChild<QLabel*>()->text();
    }

    // Writes the file the way many programs save: a new file renamed over the old one.
    void replaceOnDisk(const QString& relativePath, const QByteArray& bytes) {
        // An empty string means the write succeeded; otherwise the text is the error. A failed
        // ASSERT leaves only this helper, so the calling test runs on, already marked as failed.
        ASSERT_EQ(io::writeFileAtomic(project().path(relativePath), bytes), QString());
    }

    // Saving fails once a folder stands where the file was.
    void breakSaving(const QString& relativePath) {
        // The folder is made only if the file was removed, since its name must be free first.
        // Afterwards the path can't be read as a file either, so tests must not compare its
        // content.
        ASSERT_TRUE(QFile::remove(project().path(relativePath)) &&
                    QDir(project().root()).mkdir(relativePath));
    }
};

// A path is matched by the file it leads to, not by its spelling: "runs/../runs/./X" and "runs/X"
// must give the same editor.
TEST_F(MainWindowTabsTest, OpeningAFileTwiceByAnyPathGivesItsOneTab) {
    QTabWidget* tabs = window().documentTabs();
    EXPECT_EQ(centralStack()->currentIndex(), 0) << "the welcome page while no tab is open";

    DocumentEditor* first = window().openFile(project().path(kRunConfig));
    ASSERT_NE(first, nullptr);
    // The README becomes the current tab here, so finding the first editor current later shows
    // that reopening also brings its tab forward.
    window().openFile(project().path(kReadme));
    DocumentEditor* again =
        window().openFile(project().root() + "/runs/../runs/./Standard.runconfig.json");

    EXPECT_EQ(again, first);
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->currentWidget(), first);
    EXPECT_EQ(tabs->tabText(0), "Standard.runconfig.json");
    EXPECT_EQ(tabs->tabToolTip(0), QDir::toNativeSeparators(kRunConfig));
    EXPECT_FALSE(tabs->tabIcon(0).isNull());
    EXPECT_EQ(centralStack()->currentWidget(), tabs);
    // The list follows the order in which the files were first opened; reopening a file doesn't
    // move it to the end.
    EXPECT_EQ(window().openEditors(),
              (QList<DocumentEditor*>{first, window().editorFor(project().path(kReadme))}));
    // windowTitle() returns the raw title. Qt replaces the [*] placeholder with its modified mark
    // only when the title is displayed.
    EXPECT_EQ(window().windowTitle(),
              "Standard.runconfig.json[*] · Fixture Life Portfolio — Kivo Studio");
}

TEST_F(MainWindowTabsTest, AFolderOrAMissingPathIsNotAFile) {
    // One path exists but is a folder, the other doesn't exist at all; both must be refused in the
    // same words.
    for (const QString& path :
         {project().path("runs"), project().path("runs/Missing.runplan.json")}) {
        SCOPED_TRACE(path.toStdString());
        CategoryLog log("kivo.studio");
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        EXPECT_EQ(window().openFile(path), nullptr);
        const QString text = QDir::toNativeSeparators(path) + " is not a file.";
        // The refusal is reported twice from the same text: the log line joins the box's title and
        // message with a dash.
        EXPECT_EQ(log.lines(), QStringList{"Open — " + text});
        EXPECT_EQ(answerer.answer().title, "Open");
        EXPECT_EQ(answerer.answer().text, text);
    }
    EXPECT_EQ(window().documentTabs()->count(), 0);
}

TEST_F(MainWindowTabsTest, ModifyingMarksTheTabAndSavingWritesAndClearsIt) {
    TextDocumentEditor* editor = openText(kRunConfig);
    ASSERT_NE(editor, nullptr);
    edit(editor);
    EXPECT_EQ(tabText(editor), "Standard.runconfig.json ●");
    EXPECT_TRUE(window().isWindowModified());

    // The edit added a newline, so the disk content can match the editor below only if the save
    // really wrote the file.
    EXPECT_TRUE(window().saveEditor(editor));
    EXPECT_EQ(tabText(editor), "Standard.runconfig.json");
    EXPECT_FALSE(window().isWindowModified());
    EXPECT_EQ(QString::fromUtf8(project().read(kRunConfig)), editor->text());
    EXPECT_EQ(window().statusBar()->currentMessage(), "Saved Standard.runconfig.json");
    // No editor means nothing to save, which counts as success.
    EXPECT_TRUE(window().saveEditor(nullptr));
}

TEST_F(MainWindowTabsTest, SaveAllGoesOnPastAFailureAndReportsIt) {
    // The editor that will fail is opened first. If it came last, the other one would be saved
    // even by a loop that stopped at the first failure.
    TextDocumentEditor* failing = openText("scenarios/Baseline.scenario.json");
    TextDocumentEditor* second = openText(kRunConfig);
    edit(failing);
    edit(second);
    breakSaving("scenarios/Baseline.scenario.json");

    CategoryLog log("kivo.studio");
    window().setDialogPolicy(MainWindow::DialogPolicy::DeclineAll); // errors only logged
    EXPECT_FALSE(window().saveAll());
    EXPECT_TRUE(failing->isModified());
    EXPECT_FALSE(second->isModified()) << "the second editor is saved after the first failed";
    // The one line belongs to the failed save; the successful one adds nothing to this log.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("Save — ")) << log.lines()[0].toStdString();
}

TEST_F(MainWindowTabsTest, TheUnsavedChangesPromptUnderEachPolicy) {
    using Policy = MainWindow::DialogPolicy;
    // The result says whether the caller may go on, not whether anything was written. Discard and
    // DeclineAll both give true with the files unsaved, while Cancel and a failed save give false.
    const struct {
        Policy policy;
        QMessageBox::StandardButton answer; // under Ask
        bool breakSaving;
        bool result;
        bool saved;
        bool prompted;
    } cases[] = {
        {Policy::Ask, QMessageBox::Save, false, true, true, true},
        {Policy::Ask, QMessageBox::Save, true, false, false, true},
        {Policy::Ask, QMessageBox::Discard, false, true, false, true},
        {Policy::Ask, QMessageBox::Cancel, false, false, false, true},
        {Policy::AcceptAll, QMessageBox::NoButton, false, true, true, false},
        {Policy::AcceptAll, QMessageBox::NoButton, true, false, false, false},
        {Policy::DeclineAll, QMessageBox::NoButton, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.policy) << " " << c.answer << " " << c.breakSaving);
        // A row may leave edits behind or a folder in place of the run plan, so the next one can't
        // build on its state.
        startOver(c.policy);

        // The plan is opened before the config, so it is also saved first. In the rows that break
        // its saving, the config must then stay modified too.
        auto* plan = qobject_cast<TextDocumentEditor*>(window().openFile(project().path(kRunPlan)));
        auto* config =
            qobject_cast<TextDocumentEditor*>(window().openFile(project().path(kRunConfig)));
        window().openFile(project().path(kReadme)); // unmodified: not listed
        edit(plan);
        edit(config);
        if (c.breakSaving)
            breakSaving(kRunPlan);

        MessageBoxAnswerer answerer(c.answer);
        EXPECT_EQ(window().maybeSave(window().openEditors()), c.result);
        // With Ask, Save and broken saving, the first box is the prompt and the second the save
        // error, so shown is 2 and the title is that of the last box, "Save". Under AcceptAll the
        // same failure shows no box.
        const MessageBoxAnswer& asked = answerer.answer();
        // A failed save shows its own error box under Ask.
        EXPECT_EQ(asked.shown, c.prompted ? (c.breakSaving ? 2 : 1) : 0);
        if (c.prompted) {
            EXPECT_EQ(asked.title, c.breakSaving ? "Save" : "Unsaved Changes");
            if (!c.breakSaving) {
                // Three files are open but the README is untouched, hence 2. The list keeps the
                // order of opening and shows paths relative to the project.
                EXPECT_EQ(asked.text, "2 file(s) have unsaved changes:");
                EXPECT_EQ(asked.informativeText,
                          "• runs/QuarterlyValuation.runplan.json\n• runs/Standard.runconfig.json");
            }
        }
        EXPECT_EQ(!plan->isModified(), c.saved);
        EXPECT_EQ(!config->isModified(), c.saved) << "a failed save stops the ones after it";
        EXPECT_EQ(window().documentTabs()->count(), 3) << "the prompt closes nothing";
    }
}

// A file named with markup: its tab's tool tip and the unsaved-changes prompt show the name.
TEST_F(MainWindowTabsTest, FileNamesReadAsTheyAreInTheTabAndThePrompt) {
    // Qt widgets that detect rich text by themselves would take the font tag for formatting and
    // show just "NOTES.md".
    const QString notes = QStringLiteral("<font size=7 color=red>NOTES.md");
    project().write(notes, "# Notes\n");
    TextDocumentEditor* editor = openText(notes);
    ASSERT_NE(editor, nullptr);
    QTabWidget* tabs = window().documentTabs();
    // Compares the tip as a reader would see it, since the stored string may need escaping to show
    // the name unchanged.
    EXPECT_EQ(shownToolTip(tabs->tabToolTip(tabs->indexOf(editor))), notes);

    edit(editor);
    edit(openText(kRunPlan));
    MessageBoxAnswerer answerer(QMessageBox::Cancel);
    EXPECT_FALSE(window().maybeSave(window().openEditors()));
    EXPECT_EQ(answerer.answer().shownText, "2 file(s) have unsaved changes:\n\u2022 " + notes +
                                               "\n\u2022 runs/QuarterlyValuation.runplan.json");
}

TEST_F(MainWindowTabsTest, ThePromptCountsOnlyEditorsThatCanSave) {
    TextDocumentEditor* plan = openText(kRunPlan);
    edit(plan);
    DocumentEditor* view = window().openFile(project().path("data/modelpoints/universal_life.rpt"));
    ASSERT_NE(view, nullptr);
    // Asked of the editor instead of assumed, so the expected count holds whether or not this file
    // type opens in something that can save.
    const bool viewSaves = view->canSave();
    // Sets the modified flag directly. A view that can't save must still be left out of the
    // prompt, or the user would be offered a save that can't happen.
    view->setModified(true);

    MessageBoxAnswerer answerer(QMessageBox::Cancel);
    EXPECT_FALSE(window().maybeSave(window().openEditors()));
    EXPECT_EQ(answerer.answer().text,
              viewSaves ? "2 file(s) have unsaved changes:" : "1 file(s) have unsaved changes:");
}

TEST_F(MainWindowTabsTest, ClosingATabAsksAndKeepsItWhenCancelled) {
    TextDocumentEditor* editor = openText(kRunConfig);
    edit(editor);
    {
        // The braces end this answerer before the next is made, so the Cancel and Discard answers
        // stay apart.
        MessageBoxAnswerer answerer(QMessageBox::Cancel);
        EXPECT_FALSE(window().closeEditor(editor));
    }
    EXPECT_EQ(window().documentTabs()->count(), 1);
    {
        MessageBoxAnswerer answerer(QMessageBox::Discard);
        EXPECT_TRUE(window().closeEditor(editor));
    }
    EXPECT_EQ(window().documentTabs()->count(), 0);
    EXPECT_EQ(centralStack()->currentIndex(), 0) << "the welcome page is back";
    EXPECT_EQ(window().windowTitle(), "Fixture Life Portfolio — Kivo Studio");
    // Closing no editor succeeds, as saving none does.
    EXPECT_TRUE(window().closeEditor(nullptr));
}

TEST_F(MainWindowTabsTest, CloseAllTabsUnderEachPolicy) {
    using Policy = MainWindow::DialogPolicy;
    // When the README can't be saved, both tabs stay, even though the config could have been
    // written: closing all is all or nothing. DeclineAll closes both and drops the edits.
    const struct {
        Policy policy;
        bool breakSaving;
        int tabsLeft;
        bool written;
    } cases[] = {
        {Policy::DeclineAll, false, 0, false},
        {Policy::AcceptAll, false, 0, true},
        {Policy::AcceptAll, true, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.policy) << " " << c.breakSaving);
        startOver(c.policy);
        auto* readme =
            qobject_cast<TextDocumentEditor*>(window().openFile(project().path(kReadme)));
        auto* config =
            qobject_cast<TextDocumentEditor*>(window().openFile(project().path(kRunConfig)));
        readme->setText("# Changed\n");
        config->setText(config->text() + "\n");
        if (c.breakSaving)
            breakSaving(kReadme);

        window().closeAllEditors();
        EXPECT_EQ(window().documentTabs()->count(), c.tabsLeft);
        // Page 0 of the stack is the welcome page and page 1 holds the tabs.
        EXPECT_EQ(centralStack()->currentIndex(), c.tabsLeft ? 1 : 0);
        if (!c.breakSaving) {
            // Checked only where saving works, as the broken row has a folder at this path. Under
            // DeclineAll the old text is still on disk, so the comparison gives false, which
            // matches written.
            EXPECT_EQ(project().read(kReadme) == "# Changed\n", c.written);
        }
    }
}

TEST_F(MainWindowTabsTest, AnOutsideChangeReloadsTheEditorEveryTime) {
    TextDocumentEditor* editor = openText(kReadme);
    ASSERT_NE(editor, nullptr);
    // Well after the editor's own load, and twice, by replacing the file.
    for (const QByteArray& text :
         {QByteArray("# First outside change\n"), QByteArray("# Second\n")}) {
        // Without this wait the change could fall within the guard time and be ignored as the
        // editor's own. The second pass shows that the file is still watched after being replaced
        // once.
        QTest::qWait(DocumentEditor::kSelfWriteGuardMs + 100);
        replaceOnDisk(kReadme, text);
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor->text() == QString::fromUtf8(text); },
                                    kChangeWaitMs))
            << editor->text().toStdString();
        // A reload replaces the text without counting as an edit, so the next outside change can
        // be loaded without asking.
        EXPECT_FALSE(editor->isModified());
    }
}

TEST_F(MainWindowTabsTest, AFileThatCouldNotBeLoadedIsLoadedAgainWhenItChanges) {
    const QString file = QStringLiteral("data/raw/export.csv");
    kivo::test::writeRaw(project().path(file), "a,b\n\"never closed,2\n");
    ASSERT_NE(qobject_cast<ExternalFileView*>(window().openFile(project().path(file))), nullptr);
    // Whether the read-only page stands there, naming the error.
    const auto reasonNames = [&](const char* error) {
        // Looks the page up by path on each call, because a change on disk may put another editor
        // in the tab and a kept pointer would then be out of date.
        const auto* page = window().editorFor(project().path(file));
        if (!qobject_cast<const ExternalFileView*>(page))
            return false;
        for (const QLabel* label : page->findChildren<QLabel*>())
            if (label->text().contains(QLatin1String(error)))
                return true;
        return false;
    };
    ASSERT_TRUE(reasonNames("Line 2: quoted field is never closed."));

    // Still unreadable, for another reason, which the page names.
    replaceOnDisk(file, "a,b\n1,2\"x\n");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return reasonNames("Line 2: unexpected quote inside an unquoted field."); },
        kChangeWaitMs));
    replaceOnDisk(file, "a,b\n1,2\n");
    // The lambda returns the cast pointer, which counts as true once the table editor has taken
    // the tab.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return qobject_cast<CsvDocumentEditor*>(window().editorFor(project().path(file))); },
        kChangeWaitMs))
        << "the file's own editor takes over";
    // Fetched only after the swap. That it is the current editor, in the only tab, shows that the
    // new editor took the old page's place.
    DocumentEditor* editor = window().currentEditor();
    EXPECT_EQ(window().documentTabs()->count(), 1);
    // The first line is the header and isn't counted: "a,b" and "1,2" make 1 row, and adding "3,4"
    // below makes 2.
    EXPECT_EQ(editor->statusText(), "1 rows × 2 columns · Comma · LF");
    EXPECT_EQ(window().findChild<QLabel*>("editorStatusLabel")->text(), editor->statusText());
    EXPECT_FALSE(editor->isModified());

    // And it is watched like any other.
    replaceOnDisk(file, "a,b\n1,2\n3,4\n");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return editor->statusText() == "2 rows × 2 columns · Comma · LF"; }, kChangeWaitMs));
}

TEST_F(MainWindowTabsTest, AChangeRightAfterTheEditorsOwnSaveIsIgnored) {
    TextDocumentEditor* editor = openText(kReadme);
    // Past the guard the window either runs its events, or is held up the whole time, as on a
    // busy machine, so that the guard's end and the next change reach it together.
    for (const bool heldUp : {false, true}) {
        SCOPED_TRACE(heldUp ? "held up" : "running");
        editor->setText("# Mine\n");
        QElapsedTimer sinceSave;
        // Started before the save, so the elapsed time is never less than the time since the file
        // was written. If it is still under the guard time, the guard can't have run out yet.
        sinceSave.start();
        ASSERT_TRUE(window().saveEditor(editor));
        replaceOnDisk(kReadme, "# Theirs\n");
        // Runs events so that the notice of the outside write can arrive while the guard still
        // holds.
        QTest::qWait(100);
        // Only a notice handled within the guard is sure to be ignored; a machine too busy to
        // get there in time proves nothing either way.
        if (sinceSave.elapsed() < DocumentEditor::kSelfWriteGuardMs) {
            EXPECT_EQ(editor->text(), "# Mine\n");
        }

        // qSleep blocks without running events, while qWait keeps handling them. After the sleep,
        // whatever came due in the meantime is still waiting when the file is replaced again.
        if (heldUp)
            QTest::qSleep(DocumentEditor::kSelfWriteGuardMs + 100);
        else
            QTest::qWait(DocumentEditor::kSelfWriteGuardMs + 100);
        replaceOnDisk(kReadme, "# Theirs again\n");
        // Holds whether or not the earlier outside text was loaded, since only the newest content
        // is looked for.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return editor->text() == "# Theirs again\n"; }, kChangeWaitMs))
            << editor->text().toStdString();
    }
}

TEST_F(MainWindowTabsTest, DeletingAnOpenFileMarksItAndSavingRecreatesIt) {
    TextDocumentEditor* editor = openText(kReadme);
    ASSERT_TRUE(QFile::remove(project().path(kReadme)));
    // The removal alone makes the editor modified, without any typing: its text no longer exists
    // on disk, so closing the tab would lose it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->isModified(); }, kChangeWaitMs));
    EXPECT_EQ(tabText(editor), "README.md ●");
    EXPECT_EQ(bannerText(editor),
              "This file was deleted or moved outside Kivo Studio. Save to recreate it.");

    EXPECT_TRUE(window().saveEditor(editor));
    EXPECT_TRUE(QFile::exists(project().path(kReadme)));
    EXPECT_EQ(tabText(editor), "README.md");
    EXPECT_EQ(bannerText(editor), QString());
}

TEST_F(MainWindowTabsTest, AFileDeletedAndRecreatedStaysWatched) {
    const QString changedOnDisk =
        QStringLiteral("This file changed on disk while you have unsaved edits.");
    // Both ways the file can come back need the watch to pick it up again, and the final outside
    // change tests that.
    struct Case {
        const char* file;
        bool recreatedBySave; // else by another program
    };
    for (const Case& c : {Case{"saved.md", true}, Case{"theirs.md", false}}) {
        SCOPED_TRACE(c.file);
        const QString path = project().path(c.file);
        kivo::test::writeRaw(path, "# Notes\n");
        TextDocumentEditor* editor = openText(c.file);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bannerText(editor).isEmpty(); }, kChangeWaitMs));
        // The file stays gone a while, as it does until the user comes back to save it.
        QTest::qWait(1000);

        if (c.recreatedBySave) {
            ASSERT_TRUE(window().saveEditor(editor));
            // Lets the guard of this save run out, or the outside write below could be taken for
            // the editor's own and raise no banner.
            QTest::qWait(DocumentEditor::kSelfWriteGuardMs + 100);
        } else {
            replaceOnDisk(c.file, "# Theirs\n");
            // The page counts as modified since its file went, so the new file is offered.
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return bannerText(editor) == changedOnDisk; }, kChangeWaitMs))
                << bannerText(editor).toStdString();
            // Accepts the other program's content, which settles the offer made by the banner. An
            // empty string means the reload worked.
            ASSERT_EQ(editor->reload(), QString());
        }

        // Edited here, then written over in place by another program.
        edit(editor);
        const QString mine = editor->text();
        // writeRaw writes into the existing file, unlike replaceOnDisk, which puts a new file in
        // its place.
        kivo::test::writeRaw(path, "# Changed outside\n");
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return bannerText(editor) == changedOnDisk; }, kChangeWaitMs))
            << bannerText(editor).toStdString();
        EXPECT_EQ(editor->text(), mine) << "the edits wait for the user's choice";
        // The other program's text also stays on disk, so neither side is overwritten before the
        // user decides.
        EXPECT_EQ(project().read(c.file), "# Changed outside\n");
    }
}

TEST_F(MainWindowTabsTest, AnEditorFollowsAFileOrFolderTheStudioMoved) {
    TextDocumentEditor* config = openText(kRunConfig);
    TextDocumentEditor* plan = openText(kRunPlan);
    TextDocumentEditor* readme = openText(kReadme);
    ASSERT_TRUE(QDir(project().root()).mkdir("runs2"));
    ASSERT_TRUE(QDir(project().root()).rename("runs", "plans"));
    // The window is told right after the rename, before the test runs events again. Otherwise the
    // notice that the old paths are gone could be handled first and the editors marked as deleted.
    window().followMovedPath(project().path("runs"), project().path("plans"));
    ASSERT_TRUE(QDir(project().root()).rename("README.md", "NOTES.md"));
    window().followMovedPath(project().path("README.md"), project().path("NOTES.md"));

    QTest::qWait(1000); // every change notice of the moves has arrived
    EXPECT_EQ(config->filePath(), project().path("plans/Standard.runconfig.json"));
    EXPECT_EQ(plan->filePath(), project().path("plans/QuarterlyValuation.runplan.json"));
    EXPECT_EQ(readme->filePath(), project().path("NOTES.md"));
    for (DocumentEditor* editor :
         {static_cast<DocumentEditor*>(config), static_cast<DocumentEditor*>(plan),
          static_cast<DocumentEditor*>(readme)}) {
        // Had a move been taken for a deletion, the editor would now be modified and show the
        // banner about a missing file.
        EXPECT_FALSE(editor->isModified());
        EXPECT_EQ(bannerText(editor), QString());
    }
    QTabWidget* tabs = window().documentTabs();
    // The README was opened third, so its tab is at index 2. It is also the current one, which is
    // why the window title follows its new name.
    EXPECT_EQ(tabs->tabText(2), "NOTES.md");
    EXPECT_EQ(tabs->tabToolTip(0), QDir::toNativeSeparators("plans/Standard.runconfig.json"));
    EXPECT_EQ(window().windowTitle(), "NOTES.md[*] · Fixture Life Portfolio — Kivo Studio");

    // The watch moved with them.
    QTest::qWait(DocumentEditor::kSelfWriteGuardMs + 100);
    replaceOnDisk("NOTES.md", "# Notes\n");
    // Checks more than the stored path: a change to the file under its new name must reach the
    // editor.
    EXPECT_TRUE(QTest::qWaitFor([&] { return readme->text() == "# Notes\n"; }, kChangeWaitMs));
}

TEST_F(MainWindowTabsTest, ASiblingWhoseNameStartsLikeAMovedFolderStays) {
    // "runs" is also the beginning of "runs2", so comparing bare text would turn "runs2/Other"
    // into "plans2/Other". A path belongs to the moved folder only if a separator follows the
    // folder's name.
    ASSERT_TRUE(QDir(project().root()).mkdir("runs2"));
    ASSERT_TRUE(QFile::copy(project().path(kRunPlan), project().path("runs2/Other.runplan.json")));
    TextDocumentEditor* sibling = openText("runs2/Other.runplan.json");
    ASSERT_TRUE(QDir(project().root()).rename("runs", "plans"));
    window().followMovedPath(project().path("runs"), project().path("plans"));
    EXPECT_EQ(sibling->filePath(), project().path("runs2/Other.runplan.json"));
}

// Takes over the setup and helpers under a suite name of its own; GoogleTest doesn't run the base
// fixture's tests again for it.
class MainWindowResultsTabTest : public MainWindowTabsTest {};

TEST_F(MainWindowResultsTabTest, AResultsFolderTabRefreshesWhenItsRunIsWrittenAgain) {
    // A real study is run and written, so the folder opened below has the layout the program
    // itself produces. Its path is the value of the write's result.
    const auto inputs =
        analysis::resolveStudyInputs(project().root(), kRunPlanName, kRunConfigName);
    ASSERT_TRUE(inputs.ok()) << inputs.error.toStdString();
    const auto written = analysis::AdequacyStudy::writeResults(
        *inputs, analysis::AdequacyStudy::execute(*inputs, {}));
    ASSERT_TRUE(written.ok()) << written.error.toStdString();

    auto* view = qobject_cast<ResultsView*>(window().openFile(*written));
    ASSERT_NE(view, nullptr) << "a results folder opens in the results view";
    // Kept to detect the refresh, since the row count of the first run isn't fixed here.
    const QString before = view->statusText();

    // The run is written again with fewer policies: its summary is replaced in the folder.
    const QString summaryFile = QDir(*written).filePath("summary.json");
    QFile file(summaryFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonArray rows = json.value("rows").toArray();
    // With a single row, keeping just the first would leave the summary as it was, and there would
    // be no change to wait for.
    ASSERT_GT(rows.size(), 1);
    // Replaces the rows alone; the summary's other values are written back as they were read.
    json["rows"] = QJsonArray{rows.first()};
    QTest::qWait(DocumentEditor::kSelfWriteGuardMs + 100);
    // Only a file inside the folder is replaced, while the tab was opened on the folder itself, so
    // the view has to notice changes to its contents.
    ASSERT_EQ(io::writeFileAtomic(summaryFile, QJsonDocument(json).toJson()), QString());

    // Waits for any change in the status first; the next check then makes sure that it is the
    // expected one, a single policy.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->statusText() != before; }, kChangeWaitMs))
        << before.toStdString();
    EXPECT_TRUE(view->statusText().startsWith("1 policy result(s)"))
        << view->statusText().toStdString();
}

} // namespace
} // namespace kivo::studio::test
