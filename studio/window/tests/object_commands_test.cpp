// Object commands on a private copy of the fixture project: create, open, rename, duplicate,
// move to the trash (into a trash under a temporary home), and problems.
#include "core/object_kind.h"
#include "core/tests/support/text_printers.h"
#include "studio/editors/document_editor.h"
#include "studio/editors/text/code_editor.h"
#include "studio/panels/docks/output_dock.h"
#include "studio/panels/docks/properties_dock.h"
#include "studio/project_session.h"
#include "studio/testing/category_log.h"
#include "studio/testing/shown_text.h"
#include "studio/window/tests/support/command_fixture.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace kivo::studio::test {
namespace {

// Commands that ask for something block in a modal dialog, so a test arms the answer first and
// then calls the command. Tests that wait for a rescan note the count of completed scans before
// the command, so that a scan that ends early still counts.
class ObjectCommandsTest : public CommandTest {
protected:
    void SetUp() override { openCopy(); }

    // Reads the editor's path at the time of the call, so after a rename it shows whether the
    // editor followed.
    QString relativeOf(const DocumentEditor* editor) const {
        return QDir(project_.root()).relativeFilePath(editor->filePath());
    }

    // Answers the next name prompt: checks its title and the name it offers, then types `name`.
    void answerPrompt(const QString& title, const QString& offered, const QString& name) {
        // The handler runs only after this method has returned, when the command opens its dialog,
        // so the three texts are captured by value.
        answerNextModal(window_.get(), [title, offered, name](QWidget* dialog) {
            EXPECT_EQ(dialog->windowTitle(), title);
            auto* edit = dialog->findChild<QLineEdit*>();
            EXPECT_EQ(edit->text(), offered);
            edit->setText(name);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
    }
};

TEST_F(ObjectCommandsTest, CreateObjectWritesTheTemplateOrSaysWhy) {
    // Three creations that succeed, then one refusal for each of three rules: a file that exists,
    // a name that starts with a digit, and a kind in a folder that is not its own. An empty
    // created field marks the refusals and selects the branch below.
    const struct {
        ObjectKind kind;
        QString folder; // project-relative
        QString name;
        QString created; // project-relative; empty on failure
        QString error;
    } cases[] = {
        {ObjectKind::Product, "model/products", "WholeLife",
         "model/products/WholeLife.product.json", ""},
        {ObjectKind::RunPlan, "runs", "Annual", "runs/Annual.runplan.json", ""},
        {ObjectKind::Document, "docs", "Notes", "docs/Notes.md", ""},
        {ObjectKind::Product, "model/products", "TermLife", "",
         QDir::toNativeSeparators(project_.path("model/products/TermLife.product.json")) +
             " already exists."},
        {ObjectKind::Scenario, "scenarios", "9lives", "",
         "Name must start with a letter (A\u2013Z)."},
        {ObjectKind::MortalityTable, "assumptions/economic", "Rates", "",
         "Mortality tables belong in the folder assumptions/mortality."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        CategoryLog log("kivo.studio");
        const auto created = window_->createObject(c.kind, project_.path(c.folder), c.name);
        if (c.created.isEmpty()) {
            EXPECT_EQ(created.error, c.error);
            EXPECT_EQ(log.lines(), QStringList());
            continue;
        }
        ASSERT_TRUE(created.ok()) << created.error.toStdString();
        EXPECT_EQ(*created, project_.path(c.created));
        EXPECT_TRUE(QFileInfo::exists(*created));
        EXPECT_EQ(log.lines(), QStringList{"Created " + displayName(c.kind) + " " + c.created});
    }
    // The request that follows would be valid otherwise: the folder exists and the name Late is
    // free, so the error comes from the closed project alone.
    ASSERT_TRUE(window_->closeProject());
    EXPECT_EQ(
        window_->createObject(ObjectKind::Product, project_.path("model/products"), "Late").error,
        "No project is open.");
}

TEST_F(ObjectCommandsTest, NewObjectAsksForTheNameAndOpensTheFile) {
    const int scans = window_->projectSession()->completedScans();
    answerName(window_.get(), "Memo");
    window_->newObjectInteractive(ObjectKind::Document, project_.path("docs"));
    ASSERT_NE(window_->currentEditor(), nullptr);
    EXPECT_EQ(relativeOf(window_->currentEditor()), "docs/Memo.md");
    EXPECT_TRUE(waitForRescan(scans));
    EXPECT_TRUE(window_->projectSession()->scanResult().objects.size() > 0);
}

TEST_F(ObjectCommandsTest, NewFolderOrLibraryFollowsItsParent) {
    QDir().mkpath(project_.path("model/libraries"));
    answerName(window_.get(), "Shared");
    window_->newFolderInteractive(project_.path("model/libraries"));
    EXPECT_TRUE(QFileInfo(project_.path("model/libraries/Shared")).isDir());

    // Library names follow the object-name rule: a name with a blank is refused.
    answerNextModal(window_.get(), [](QWidget* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "New Library");
        static_cast<QDialog*>(dialog)->reject();
    });
    window_->newFolderInteractive(project_.path("model/libraries"));

    // Outside the libraries folder a plain folder is made, and its name may contain blanks.
    answerName(window_.get(), "notes and drafts");
    window_->newFolderInteractive(project_.path("scenarios"));
    EXPECT_TRUE(QFileInfo(project_.path("scenarios/notes and drafts")).isDir());

    // A parent that is gone: the folder cannot be made.
    CategoryLog log("kivo.studio");
    // The prompt still appears for a parent that does not exist; the failure shows only on
    // creating, and is logged as title, dash and message like the other errors.
    answerName(window_.get(), "later");
    window_->newFolderInteractive(project_.path("gone"));
    EXPECT_EQ(log.lines(), QStringList{"New Folder \u2014 Could not create later."});
}

TEST_F(ObjectCommandsTest, RenamingARunPlanAsksForTheNameAloneAndMovesItsEditor) {
    DocumentEditor* editor =
        window_->openFile(project_.path("runs/QuarterlyValuation.runplan.json"));
    ASSERT_NE(editor, nullptr);
    CategoryLog log("kivo.studio");
    answerPrompt("Rename", "QuarterlyValuation", "Annual");
    window_->renameInteractive(project_.path("runs/QuarterlyValuation.runplan.json"));
    EXPECT_TRUE(QFileInfo::exists(project_.path("runs/Annual.runplan.json")));
    EXPECT_FALSE(QFileInfo::exists(project_.path("runs/QuarterlyValuation.runplan.json")));
    // The editor opened before the rename is the same object with a new path; it is not closed and
    // opened again, so the pointer stays valid.
    EXPECT_EQ(relativeOf(editor), "runs/Annual.runplan.json");
    // The name inside the file has to change together with the file's name, since a scan warns
    // when the two differ.
    EXPECT_EQ(project_.readJson("runs/Annual.runplan.json").value("name").toString(), "Annual");
    EXPECT_EQ(log.lines(), QStringList{"Renamed runs/QuarterlyValuation.runplan.json \u2192 "
                                       "runs/Annual.runplan.json"});
}

// What the properties show follows an object the studio renamed, and is let go once the object
// went to the trash: neither is shown as missing.
TEST_F(ObjectCommandsTest, PropertiesFollowARenamedObjectAndForgetATrashedOne) {
    TemporaryHome home;
    PropertiesDock* properties = window_->propertiesDock();
    const auto* tree = properties->findChild<QTreeWidget*>("propertiesTree");
    ASSERT_NE(tree, nullptr);
    // Searches the second column, where the values stand, at each depth of the tree; a search
    // without the recursive flag would look at top-level rows only.
    const auto showsMissing = [tree] {
        return !tree->findItems("Missing on disk", Qt::MatchExactly | Qt::MatchRecursive, 1)
                    .isEmpty();
    };
    properties->showPath(project_.path("scenarios/Baseline.scenario.json"));
    ASSERT_FALSE(showsMissing());

    int scans = window_->projectSession()->completedScans();
    answerPrompt("Rename", "Baseline", "Central");
    window_->renameInteractive(project_.path("scenarios/Baseline.scenario.json"));
    // Checked both right after the command and after the rescan, because the two can go wrong
    // apart: the dock must take the new path at once, and the scan must not bring the old one
    // back.
    EXPECT_EQ(properties->currentPath(), project_.path("scenarios/Central.scenario.json"));
    ASSERT_TRUE(waitForRescan(scans));
    EXPECT_EQ(properties->currentPath(), project_.path("scenarios/Central.scenario.json"));
    EXPECT_FALSE(showsMissing());

    // The count is taken anew; with the old one the rescan of the rename would already satisfy the
    // wait.
    scans = window_->projectSession()->completedScans();
    window_->setDialogPolicy(MainWindow::DialogPolicy::AcceptAll);
    window_->deleteInteractive(project_.path("scenarios/Central.scenario.json"));
    ASSERT_TRUE(waitForRescan(scans));
    EXPECT_EQ(properties->currentPath(), "");
    EXPECT_EQ(tree->topLevelItemCount(), 0);
}

TEST_F(ObjectCommandsTest, RenamingATableMovesTheEditorOfThePayloadItTookAlong) {
    // The open editor shows the CSV, while the rename is given the table's JSON file. The table's
    // data file is renamed with it, and the editor has to follow although its own path was not the
    // one asked for.
    DocumentEditor* payload =
        window_->openFile(project_.path("assumptions/economic/EquityHistory.csv"));
    ASSERT_NE(payload, nullptr);
    answerPrompt("Rename", "EquityHistory", "Equities");
    window_->renameInteractive(project_.path("assumptions/economic/EquityHistory.table.json"));
    ASSERT_TRUE(QFileInfo::exists(project_.path("assumptions/economic/Equities.csv")));
    EXPECT_EQ(relativeOf(payload), "assumptions/economic/Equities.csv");
}

TEST_F(ObjectCommandsTest, RenamingAModelPointFileAsksForTheWholeFileName) {
    // Here the suffix is part of the offered text, unlike for object files, so the new name has to
    // be typed with .csv.
    answerPrompt("Rename", "term_life.csv", "term_2025.csv");
    window_->renameInteractive(project_.path("data/modelpoints/term_life.csv"));
    EXPECT_TRUE(QFileInfo::exists(project_.path("data/modelpoints/term_2025.csv")));
}

TEST_F(ObjectCommandsTest, RenamingAFolderMovesTheEditorsInsideItOnly) {
    project_.write("plans/a.md", "a");
    // The folder plans2 begins with the same letters as plans. Matching by bare text prefix would
    // turn plans2/b.md into drafts2/b.md; the match has to end at a path separator.
    project_.write("plans2/b.md", "b");
    DocumentEditor* inside = window_->openFile(project_.path("plans/a.md"));
    DocumentEditor* sibling = window_->openFile(project_.path("plans2/b.md"));
    ASSERT_TRUE(inside && sibling);
    answerPrompt("Rename", "plans", "drafts");
    window_->renameInteractive(project_.path("plans"));
    EXPECT_EQ(relativeOf(inside), "drafts/a.md");
    EXPECT_EQ(relativeOf(sibling), "plans2/b.md");
}

TEST_F(ObjectCommandsTest, RenamingToTheSameNameDoesNothing) {
    CategoryLog log("kivo.studio");
    answerPrompt("Rename", "Standard", "Standard");
    window_->renameInteractive(project_.path("runs/Standard.runconfig.json"));
    EXPECT_TRUE(QFileInfo::exists(project_.path("runs/Standard.runconfig.json")));
    // Accepting the name unchanged is no error: neither a rename nor a failure is logged.
    EXPECT_EQ(log.lines(), QStringList());
}

TEST_F(ObjectCommandsTest, RenameFailureNamesTheReasonAndLeavesTheFile) {
    // A rename rewrites the name inside the JSON file as well, which is impossible for a text that
    // does not parse. The command must then leave the file under its old name.
    project_.write("runs/Broken.runplan.json", "{ not json");
    CategoryLog log("kivo.studio");
    // AcceptAll keeps the error box from waiting for an answer. It does not answer the name
    // prompt, which still needs the line below.
    window_->setDialogPolicy(MainWindow::DialogPolicy::AcceptAll);
    answerPrompt("Rename", "Broken", "Mended");
    window_->renameInteractive(project_.path("runs/Broken.runplan.json"));
    EXPECT_TRUE(QFileInfo::exists(project_.path("runs/Broken.runplan.json")));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith("Rename \u2014 Cannot update "))
        << log.lines().first().toStdString();
}

TEST_F(ObjectCommandsTest, DuplicateOffersAFreeNameAndOpensTheCopy) {
    const int scans = window_->projectSession()->completedScans();
    // The offered name is only a suggestion; the typed one replaces it, and both the file name and
    // the name inside the copy take it.
    answerPrompt("Duplicate", "Baseline_copy", "Baseline2");
    window_->duplicateInteractive(project_.path("scenarios/Baseline.scenario.json"));
    ASSERT_NE(window_->currentEditor(), nullptr);
    EXPECT_EQ(relativeOf(window_->currentEditor()), "scenarios/Baseline2.scenario.json");
    EXPECT_EQ(project_.readJson("scenarios/Baseline2.scenario.json").value("name").toString(),
              "Baseline2");
    EXPECT_TRUE(waitForRescan(scans));
}

// A file named with 240 characters and no blank: the prompts that quote its name wrap it and
// stay within the screen, their own words whole.
TEST_F(ObjectCommandsTest, PromptsQuotingALongFileNameStayWithinTheScreen) {
    // The base is 24 characters, repeated ten times, so with .md the name has 243, under the 255
    // that common file systems allow.
    const QString fileName = QStringLiteral("Quarterly_Valuation_Run_").repeated(10) + ".md";
    project_.write("docs/" + fileName, "# Notes\n");
    const struct {
        const char* title;
        std::function<void()> command;
        QString prompt;
    } cases[] = {
        {"Rename", [&] { window_->renameInteractive(project_.path("docs/" + fileName)); },
         "New name for " + fileName + ":"},
        {"Duplicate", [&] { window_->duplicateInteractive(project_.path("docs/" + fileName)); },
         "Name for the copy of " + fileName + ":"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Set by the handler, so that a command that opens no dialog fails instead of passing
        // unchecked.
        bool asked = false;
        answerNextModal(window_.get(), [&](QWidget* dialog) {
            asked = true;
            const QSize screen = dialog->screen()->availableGeometry().size();
            EXPECT_LE(dialog->width(), screen.width());
            // The layout's minimum has to fit into the actual width; a dialog narrower than that
            // would cut its labels.
            EXPECT_LE(dialog->minimumSizeHint().width(), dialog->width()) << "a label is squeezed";
            EXPECT_TRUE(shownDialogText(dialog).startsWith(c.prompt + "\nIn: "))
                << shownDialogText(dialog).toStdString();
            // Closed without accepting, so the file keeps its name and the second case finds it.
            closeModal(dialog);
        });
        c.command();
        EXPECT_TRUE(asked);
    }
}

TEST_F(ObjectCommandsTest, MovingAFolderToTheTrashClosesTheTabsInsideIt) {
    TemporaryHome home;
    project_.write("plans/a.md", "a");
    project_.write("plans/deeper/b.md", "b");
    project_.write("plans2/c.md", "c");
    // One of the two editors inside the folder has unsaved edits. Under AcceptAll they do not hold
    // up the move, and the tab closes with them.
    DocumentEditor* modified = openModified("plans/a.md");
    ASSERT_NE(window_->openFile(project_.path("plans/deeper/b.md")), nullptr);
    DocumentEditor* sibling = window_->openFile(project_.path("plans2/c.md"));
    window_->setDialogPolicy(MainWindow::DialogPolicy::AcceptAll);
    ASSERT_NE(modified, nullptr);
    CategoryLog log("kivo.studio");
    window_->deleteInteractive(project_.path("plans"));
    EXPECT_FALSE(QFileInfo::exists(project_.path("plans")));
    EXPECT_EQ(home.trashedNames(), QStringList{"plans"});
    EXPECT_EQ(window_->openEditors(), QList<DocumentEditor*>{sibling});
    EXPECT_EQ(log.lines(), QStringList{"Moved to trash: plans"});
}

TEST_F(ObjectCommandsTest, DecliningTheTrashPromptKeepsEverything) {
    TemporaryHome home;
    window_->setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    DocumentEditor* editor = openModified("runs/Standard.runconfig.json");
    window_->deleteInteractive(project_.path("runs/Standard.runconfig.json"));
    EXPECT_TRUE(QFileInfo::exists(project_.path("runs/Standard.runconfig.json")));
    EXPECT_EQ(window_->openEditors(), QList<DocumentEditor*>{editor});
    EXPECT_EQ(home.trashedNames(), QStringList());
}

// A failed move leaves the file and the unsaved work in its tab, and names the file manager.
TEST_F(ObjectCommandsTest, FailedMoveToTheTrashKeepsTheTabAndItsEdits) {
    TemporaryHome home;
    home.blockTrash();

    DocumentEditor* editor = openModified("runs/Standard.runconfig.json");
    ASSERT_NE(editor, nullptr);
    window_->setDialogPolicy(MainWindow::DialogPolicy::AcceptAll);
    CategoryLog log("kivo.studio");
    // The tab may close only once the move has succeeded: closing it first would lose the edits
    // although the file is still there.
    window_->deleteInteractive(project_.path("runs/Standard.runconfig.json"));
    EXPECT_TRUE(QFileInfo::exists(project_.path("runs/Standard.runconfig.json")));
    EXPECT_EQ(window_->openEditors(), QList<DocumentEditor*>{editor});
    EXPECT_TRUE(editor->isModified());
    EXPECT_EQ(log.lines(),
              QStringList{"Move to Trash \u2014 runs/Standard.runconfig.json could not be moved to "
                          "the trash. Check permissions, or delete it in the file manager."});
}

TEST_F(ObjectCommandsTest, OpenObjectUsesTheJsonEditorUnlessAsked) {
    // Under Ask a run plan opens in a modal form, as later tests show; with dialogs declined, the
    // object goes to the JSON editor instead.
    window_->setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    window_->openObject(project_.path("runs/Standard.runconfig.json"));
    ASSERT_NE(window_->currentEditor(), nullptr);
    EXPECT_EQ(relativeOf(window_->currentEditor()), "runs/Standard.runconfig.json");
}

TEST_F(ObjectCommandsTest, OpenObjectWithUnsavedJsonEditsPointsAtThem) {
    window_->setDialogPolicy(MainWindow::DialogPolicy::Ask);
    DocumentEditor* editor = openModified("runs/QuarterlyValuation.runplan.json");
    // Brings another tab to the front, so that the return to the modified editor can be seen. No
    // answer is armed for a dialog, since the form must not open.
    window_->openFile(project_.path("scenarios/Baseline.scenario.json"));
    window_->openObject(project_.path("runs/QuarterlyValuation.runplan.json"));
    EXPECT_EQ(window_->currentEditor(), editor);
    EXPECT_EQ(window_->statusBar()->currentMessage(),
              "Save or discard the open JSON edits before using the form.");
}

TEST_F(ObjectCommandsTest, EditJsonFromTheFormOpensTheEditorAfterTheFormClosed) {
    window_->setDialogPolicy(MainWindow::DialogPolicy::Ask);
    // Starts as true, so the check after the form fails if the handler never ran.
    bool openWhileShown = true;
    answerNextModal(window_.get(), [this, &openWhileShown](QWidget* form) {
        QPushButton* editJson = nullptr;
        for (QPushButton* button : form->findChildren<QPushButton*>()) {
            if (button->text().startsWith("Edit JSON"))
                editJson = button;
        }
        ASSERT_NE(editJson, nullptr);
        editJson->click();
        // Sampled while the form is still being handled. The editor opens later, from the event
        // loop, which is why the test waits for it instead of checking straight after openObject.
        openWhileShown = window_->currentEditor() != nullptr;
    });
    window_->openObject(project_.path("runs/QuarterlyValuation.runplan.json"));
    EXPECT_FALSE(openWhileShown);
    EXPECT_TRUE(waitUntil([this] { return window_->currentEditor() != nullptr; }, 30000));
    EXPECT_EQ(relativeOf(window_->currentEditor()), "runs/QuarterlyValuation.runplan.json");
}

TEST_F(ObjectCommandsTest, SavingInTheFormReloadsTheOpenEditor) {
    window_->setDialogPolicy(MainWindow::DialogPolicy::Ask);
    const QString path = project_.path("runs/QuarterlyValuation.runplan.json");
    QJsonObject plan = project_.readJson("runs/QuarterlyValuation.runplan.json");
    plan.insert("description", "Edited outside before the form was opened.");
    DocumentEditor* editor = window_->openFile(path);
    ASSERT_NE(editor, nullptr);
    // Written after the editor has loaded the file, so the editor holds the older text. The form
    // reads the newer one from disk, and its save must reach the editor.
    project_.writeJson("runs/QuarterlyValuation.runplan.json", plan);
    const int scans = window_->projectSession()->completedScans();
    CategoryLog log("kivo.studio");
    answerNextModal(window_.get(), [](QWidget* form) {
        form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    window_->openObject(path);
    EXPECT_EQ(log.lines(), QStringList{"Saved runs/QuarterlyValuation.runplan.json"});
    EXPECT_FALSE(editor->isModified());
    EXPECT_TRUE(waitForRescan(scans));
    // The editor shows what the form wrote: saving it again changes nothing on disk.
    const QByteArray written = project_.read("runs/QuarterlyValuation.runplan.json");
    EXPECT_TRUE(written.contains("Edited outside before the form was opened."));
    // The flag is set by hand with no text changed, so save writes just what the editor holds. Had
    // it kept the text from before, the description would vanish from the file and the last
    // comparison fail.
    editor->setModified(true);
    EXPECT_EQ(editor->save(), "");
    EXPECT_EQ(project_.read("runs/QuarterlyValuation.runplan.json"), written);
}

TEST_F(ObjectCommandsTest, ProblemsOpenTheirFileAtTheirLine) {
    // A problem without a path opens nothing; the count of one editor at the end confirms it.
    window_->openProblem("", 3);
    window_->openProblem("runs/Standard.runconfig.json", 0);
    ASSERT_NE(window_->currentEditor(), nullptr);
    EXPECT_EQ(relativeOf(window_->currentEditor()), "runs/Standard.runconfig.json");
    EXPECT_EQ(window_->openEditors().size(), 1);
}

// Activated in the output dock, a problem opens its file at its line; a problem without a line
// (0) opens its file, or brings its tab forward, and leaves the cursor where it was.
TEST_F(ObjectCommandsTest, ActivatedProblemsMoveToTheirLineOnlyWhenTheyHaveOne) {
    const struct {
        QString path;
        int line;
        int cursorLine; // in the current editor afterwards
    } steps[] = {
        {"runs/Standard.runconfig.json", 12, 12},
        {"runs/Standard.runconfig.json", 0, 12},
        {"runs/QuarterlyValuation.runplan.json", 0, 1},
        {"runs/Standard.runconfig.json", 0, 12},
        {"runs/Standard.runconfig.json", 3, 3},
        {"runs/QuarterlyValuation.runplan.json", 7, 7},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE((step.path + ":" + QString::number(step.line)).toStdString());
        emit window_->outputDock()->problemActivated(step.path, step.line);
        DocumentEditor* editor = window_->currentEditor();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(relativeOf(editor), step.path);
        const auto* text = editor->findChild<CodeEditor*>();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->currentLine(), step.cursorLine);
    }
    EXPECT_EQ(window_->openEditors().size(), 2);
}

TEST_F(ObjectCommandsTest, AManifestThatDoesNotParseOpensAtItsError) {
    QByteArray manifest = project_.read("kivo.project.json");
    const qsizetype secondLine = manifest.indexOf('\n') + 1;
    manifest.insert(manifest.indexOf('\n', secondLine), "\n  \"broken\" 1");
    project_.write("kivo.project.json", manifest);
    const int scans = window_->projectSession()->completedScans();
    window_->projectSession()->requestRescan();
    ASSERT_TRUE(waitForRescan(scans));

    QList<Problem> found;
    for (const Problem& problem : window_->projectSession()->problems()) {
        if (problem.path == "kivo.project.json")
            found << problem;
    }
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].line, 3);
    // The problem carries a relative path of its own, so the message must not repeat the project's
    // absolute folder.
    EXPECT_FALSE(found[0].message.contains(project_.root())) << found[0].message.toStdString();
    emit window_->outputDock()->problemActivated(found[0].path, found[0].line);
    ASSERT_NE(window_->currentEditor(), nullptr);
    EXPECT_EQ(relativeOf(window_->currentEditor()), "kivo.project.json");
    const auto* text = window_->currentEditor()->findChild<CodeEditor*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->currentLine(), 3);
}

} // namespace
} // namespace kivo::studio::test
