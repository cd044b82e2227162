// New, open and close project, against a private copy of the fixture project.
#include "core/project_layout.h"
#include "core/project_manifest.h"
#include "core/tests/support/text_printers.h"
#include "studio/app_settings.h"
#include "studio/editors/document_editor.h"
#include "studio/panels/docks/run_monitor_dock.h"
#include "studio/project_session.h"
#include "studio/run_controller.h"
#include "studio/testing/category_log.h"
#include "studio/window/tests/support/command_fixture.h"
#include "studio/window/tests/support/window_test.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::studio::test {
namespace {

// Drives the window's commands for creating, opening and closing a project and checks what they
// leave in the project session, in AppSettings, in the editors and on disk. openProject returns an
// error text that is empty on success, createProject returns a result holding either the new root
// or an error, and closeProject returns whether the close went through. Tests that start from an
// open project call openCopy first. The dialog policy, the answerers and the signal spies have to
// be in place before the command they affect or watch, because its questions come up while the
// command is still running.
class ProjectCommandsTest : public CommandTest {};

// Fills in a fixed currency and valuation date, so that callers vary the name alone. The name is
// independent of the folder passed to createProject.
ProjectManifest manifestNamed(const QString& name) {
    ProjectManifest manifest;
    manifest.name = name;
    manifest.currency = QStringLiteral("EUR");
    manifest.valuationDate = QDate(2025, 12, 31);
    return manifest;
}

TEST_F(ProjectCommandsTest, CreateProjectMakesOpensOrNamesWhatFailed) {
    QTemporaryDir place;
    // A plain file where a parent folder is wanted: "file/below" cannot be created underneath it,
    // which gives the Beta case its error.
    QFile blocker(place.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The innermost folder is what makes "taken/Taken" count as not empty.
    QDir(place.path()).mkpath("taken/Taken/inside");

    const struct {
        QString parent;
        QString folder;
        QString error; // empty: created and opened
    } cases[] = {
        {place.filePath("new/and/deeper"), "Alpha", ""},
        {place.filePath("file/below"), "Beta",
         "Cannot create " + QDir::toNativeSeparators(place.filePath("file/below")) + "."},
        {place.filePath("taken"), "Taken",
         QDir::toNativeSeparators(place.filePath("taken/Taken")) +
             " already exists and is not empty."},
        {place.path(), "bad/name", "Invalid folder name \"bad/name\"."},
    };
    // The cases share one window, and the successful one comes first, so the failing ones run
    // while Alpha is open. Its parent "new/and/deeper" does not exist beforehand, so createProject
    // has to make the missing levels too and ends at "new/and/deeper/Alpha".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        const auto created = window_->createProject(c.parent, c.folder, manifestNamed(c.folder));
        if (c.error.isEmpty()) {
            const QString root = QDir(c.parent).filePath(c.folder);
            // Ends the test on failure, because the next line dereferences the result, which holds
            // a root only on success.
            ASSERT_TRUE(created.ok()) << created.error.toStdString();
            EXPECT_EQ(*created, root);
            EXPECT_TRUE(ProjectLayout::isProjectRoot(root));
            EXPECT_EQ(window_->projectSession()->root(), root);
            EXPECT_EQ(AppSettings::lastProject(), root);
        } else {
            EXPECT_EQ(created.error, c.error);
        }
    }
}

TEST_F(ProjectCommandsTest, CreateProjectLogsNameAndRoot) {
    QTemporaryDir place;
    CategoryLog log("kivo.studio");
    // Folder and manifest name differ on purpose: the expected line quotes "Gamma Life", which
    // shows that the log takes the manifest's name and not the folder's.
    const auto created = window_->createProject(place.path(), "Gamma", manifestNamed("Gamma Life"));
    ASSERT_TRUE(created.ok()) << created.error.toStdString();
    EXPECT_TRUE(log.lines().contains("Created project \"Gamma Life\" at \"" +
                                     QDir::toNativeSeparators(*created) + "\""))
        << log.lines().join('\n').toStdString();
}

// createProject writes the new project first and opens it second. Cancelling the question about
// the unsaved editor therefore fails the opening alone: the error is reported, the new folder is a
// complete project, and the session stays on the old root.
TEST_F(ProjectCommandsTest, CreatedProjectStaysOnDiskWhenTheCurrentOneIsKept) {
    openCopy();
    window_->setDialogPolicy(MainWindow::DialogPolicy::Ask);
    openModified("runs/Standard.runconfig.json");
    MessageBoxAnswerer cancelling(QMessageBox::Cancel);
    QTemporaryDir place;
    const auto created = window_->createProject(place.path(), "Kept", manifestNamed("Kept"));
    EXPECT_EQ(created.error, "Opening was cancelled.");
    EXPECT_TRUE(ProjectLayout::isProjectRoot(place.filePath("Kept")));
    EXPECT_EQ(window_->projectSession()->root(), project_.root());
}

// A path may be a file or a folder at any depth of the project, and the session's root is still
// the project's top folder. The failing cases come last, so their root check shows that a failed
// open leaves the current project in place. A path that does not exist gets the same message as an
// existing folder outside a project.
TEST_F(ProjectCommandsTest, OpenProjectFindsTheProjectOrSaysWhy) {
    QTemporaryDir outside;
    const struct {
        QString path;
        QString error;
    } cases[] = {
        {project_.path("model/products/TermLife.product.json"), ""},
        {project_.path("model/products"), ""},
        {outside.path(),
         QDir::toNativeSeparators(outside.path()) + " is not inside a Kivo project."},
        {outside.filePath("missing/file.json"),
         QDir::toNativeSeparators(outside.filePath("missing/file.json")) +
             " is not inside a Kivo project."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_->openProject(c.path), c.error) << c.path.toStdString();
        EXPECT_EQ(window_->projectSession()->root(), project_.root());
    }
}

TEST_F(ProjectCommandsTest, OpenDialogStartsBesideTheOpenProject) {
    openCopy();
    window_->setDialogPolicy(MainWindow::DialogPolicy::Ask);
    QString shown;
    // Registered before openProjectInteractive, which does not return until its dialog is closed.
    // An ASSERT inside the lambda leaves the lambda only; `shown` would then stay empty and the
    // comparison after the call would fail.
    answerNextModal(window_.get(), [&shown](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        shown = dialog->directory().absolutePath();
        EXPECT_EQ(dialog->windowTitle(), "Open Kivo Project");
        EXPECT_EQ(dialog->nameFilters(), QStringList{"Kivo project (kivo.project.json)"});
        dialog->reject();
    });
    window_->openProjectInteractive();
    // absolutePath() of the root's QFileInfo is the folder that holds the root: for /a/project it
    // is /a.
    EXPECT_EQ(shown, QFileInfo(project_.root()).absolutePath());
    EXPECT_EQ(window_->projectSession()->root(), project_.root());
}

TEST_F(ProjectCommandsTest, OpeningTheOpenProjectAgainChangesNothing) {
    openCopy();
    // openCopy may have added the project to the list, so it is emptied here; an entry found at
    // the end could then come only from the repeated opens.
    AppSettings::clearRecentProjects();
    QSignalSpy opened(window_->projectSession(), &ProjectSession::opened);
    QSignalSpy scans(window_->projectSession(), &ProjectSession::scanStarted);
    // Two other spellings of the same project, one with ".." in the path and one with a trailing
    // slash. Both must be recognised as the open root, and an empty result means success.
    EXPECT_EQ(window_->openProject(project_.path("runs/../runs/Standard.runconfig.json")), "");
    EXPECT_EQ(window_->openProject(project_.root() + "/"), "");
    QTest::qWait(500); // longer than the rescan delay
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(scans.count(), 0);
    EXPECT_EQ(AppSettings::recentProjects(), QStringList());
}

TEST_F(ProjectCommandsTest, OpeningAnotherProjectClosesTheCurrentOne) {
    openCopy();
    DocumentEditor* editor = window_->openFile(project_.path("runs/Standard.runconfig.json"));
    ASSERT_NE(editor, nullptr);
    // A second copy with a root of its own, so the root checks can tell the two projects apart.
    // `editor` must not be used after the switch, which closes its tab.
    kivo::test::FixtureProject other;
    EXPECT_EQ(window_->openProject(other.root()), "");
    EXPECT_EQ(window_->projectSession()->root(), other.root());
    EXPECT_TRUE(window_->openEditors().isEmpty());
    EXPECT_EQ(AppSettings::lastProject(), other.root());
}

// Nothing of a project stays in view once another one is opened: the run bar lists none of its
// plans or configurations, and the run monitor none of its runs.
TEST_F(ProjectCommandsTest, OpeningAnotherProjectLeavesNothingOfTheFirstInTheRunViews) {
    openCopy();
    auto* plans = window_->findChild<QComboBox*>("runPlanCombo");
    auto* configs = window_->findChild<QComboBox*>("runConfigCombo");
    auto* runs = window_->findChild<QTableView*>("runPairsView");
    ASSERT_TRUE(plans && configs && runs);
    ASSERT_GT(plans->count(), 0);
    ASSERT_GT(configs->count(), 0);
    QSignalSpy failed(window_->runController(), &RunController::failed);
    // startRun accepts an unknown plan and returns true; the failure arrives later through the
    // failed signal. This gives the monitor a row and a message without a full study having to
    // run.
    ASSERT_TRUE(window_->startRun("NoSuchPlan", "Standard"));
    ASSERT_TRUE(failed.wait(240000));
    ASSERT_EQ(runs->model()->rowCount(), 1);
    // Collects the labels anew on each call, since their texts are compared before and after the
    // switch.
    const auto shownTexts = [this] {
        QStringList texts;
        for (const QLabel* label : window_->runMonitorDock()->findChildren<QLabel*>())
            texts << label->text();
        return texts;
    };
    // Needed for the later check to mean anything: the message must be on view before its absence
    // can show that the switch removed it.
    ASSERT_TRUE(shownTexts().contains("Run failed — see the log."));

    // The other project has no run plan or configuration at all.
    QTemporaryDir place;
    ASSERT_TRUE(window_->createProject(place.path(), "Empty", manifestNamed("Empty")).ok());
    EXPECT_EQ(plans->count(), 0);
    EXPECT_EQ(configs->count(), 0);
    EXPECT_EQ(runs->model()->rowCount(), 0);
    EXPECT_FALSE(shownTexts().contains("Run failed — see the log."));
    // The machines view keeps its row for the local engine, but its text must no longer mention a
    // last run, as that run belonged to the first project.
    const QAbstractItemModel* machines = window_->findChild<QTableView*>("machinesView")->model();
    EXPECT_TRUE(machines->index(0, 2).data().toString().startsWith("Local engine · "));
    EXPECT_FALSE(machines->index(0, 2).data().toString().contains("last run"));

    ASSERT_TRUE(window_->closeProject());
    EXPECT_EQ(plans->count(), 0);
}

TEST_F(ProjectCommandsTest, DecliningToCancelARunningStudyKeepsEverything) {
    openCopy();
    // DeclineAll answers the question about the running study with no, so both the open and the
    // close are refused while it runs.
    window_->setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    ASSERT_TRUE(window_->startRun("QuarterlyValuation", "Standard"));
    kivo::test::FixtureProject other;
    EXPECT_EQ(window_->openProject(other.root()), "Opening was cancelled.");
    EXPECT_FALSE(window_->closeProject());
    EXPECT_EQ(window_->projectSession()->root(), project_.root());
    RunController* controller = window_->runController();
    // The study was not cancelled, so the test waits up to four minutes for its end rather than
    // tearing down the fixture beneath it.
    EXPECT_TRUE(waitUntil([controller] { return !controller->isRunning(); }, 240000));
}

TEST_F(ProjectCommandsTest, ClosingAsksOnceForEveryUnsavedEditorAndCancelKeepsThem) {
    openCopy();
    window_->setDialogPolicy(MainWindow::DialogPolicy::Ask);
    DocumentEditor* plan = openModified("runs/QuarterlyValuation.runplan.json");
    DocumentEditor* config = openModified("runs/Standard.runconfig.json");
    MessageBoxAnswerer cancelling(QMessageBox::Cancel);
    EXPECT_FALSE(window_->closeProject());
    // Two modified editors, yet one box: the question is asked for the whole set, listing paths
    // relative to the project root.
    EXPECT_EQ(cancelling.answer().shown, 1);
    EXPECT_EQ(cancelling.answer().text, "2 file(s) have unsaved changes:");
    EXPECT_EQ(cancelling.answer().informativeText,
              "\u2022 runs/QuarterlyValuation.runplan.json\n\u2022 runs/Standard.runconfig.json");
    EXPECT_TRUE(window_->projectSession()->isOpen());
    // Compares pointers, so the editors must be the same objects in the same order, not reopened
    // ones.
    EXPECT_EQ(window_->openEditors(), (QList<DocumentEditor*>{plan, config}));
    EXPECT_TRUE(plan->isModified());
    EXPECT_TRUE(config->isModified());
}

TEST_F(ProjectCommandsTest, ClosingClosesTabsAndForgetsTheLastProject) {
    openCopy();
    ASSERT_EQ(AppSettings::lastProject(), project_.root());
    // For unsaved changes, declining does not stop the close, unlike with a running study: the
    // edits are dropped and the file keeps its bytes.
    window_->setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    openModified("runs/Standard.runconfig.json");
    // Read after the edit, which is still in the editor alone, and compared after the close to
    // show that nothing was saved.
    const QByteArray before = project_.read("runs/Standard.runconfig.json");
    QSignalSpy closed(window_->projectSession(), &ProjectSession::closed);
    EXPECT_TRUE(window_->closeProject());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(window_->openEditors().isEmpty());
    EXPECT_EQ(AppSettings::lastProject(), "");
    EXPECT_EQ(project_.read("runs/Standard.runconfig.json"), before);
    EXPECT_TRUE(window_->closeProject()); // nothing open: nothing to do
}

} // namespace
} // namespace kivo::studio::test
