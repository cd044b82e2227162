/*
 * Drives a whole main window with its docks, settings and run controller, and checks what the user
 * would see. The tests get their window and fixture project from WindowTest; the small class below
 * adds lookups by object name and a bounded wait for a run. Scans and runs report through signals
 * from the event loop, so a test sets up its signal spies, acts, and waits before it reads the
 * result. A dialog policy or an armed answerer stands in for the user, since an unanswered modal
 * box would block. State passes from one window to a rebuilt one through AppSettings.
 */
#include "studio/window/main_window.h"

#include "studio/app_settings.h"
#include "studio/editors/results/results_view.h"
#include "studio/editors/text/text_document_editor.h"
#include "studio/panels/docks/properties_dock.h"
#include "studio/panels/docks/run_monitor_dock.h"
#include "studio/panels/explorer/explorer_dock.h"
#include "studio/project_session.h"
#include "studio/run_controller.h"
#include "studio/testing/category_log.h"
#include "studio/testing/shown_text.h"
#include "studio/welcome_page.h"
#include "studio/window/tests/support/window_test.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>

namespace kivo::studio::test {
namespace {

constexpr int kRunWaitMs = 180000;
constexpr int kScanWaitMs = 60000;

class MainWindowTest : public WindowTest {
protected:
    QString label(const char* name) { return window().findChild<QLabel*>(name)->text(); }
    QDockWidget* dock(const char* name) { return window().findChild<QDockWidget*>(name); }
    // The count is checked first because QSignalSpy::wait only sees signals that arrive while it
    // waits; a run that ended earlier would otherwise cost the full three minutes and then fail.
    // The spy must therefore exist before the run can end. The assertion leaves only this helper,
    // so the test goes on after a timeout.
    void waitForRunEnd(QSignalSpy& ends) {
        ASSERT_TRUE(ends.count() > 0 || ends.wait(kRunWaitMs)) << "the run did not end";
    }
};

TEST_F(MainWindowTest, WithoutAProjectTheWelcomePageShows) {
    EXPECT_EQ(window().objectName(), "MainWindow");
    EXPECT_EQ(window().windowTitle(), "Kivo Studio");
    EXPECT_EQ(label("projectLabel"), "No project");
    EXPECT_EQ(label("problemsLabel"), QString());
    EXPECT_EQ(label("editorStatusLabel"), QString());
    EXPECT_EQ(centralStack()->currentWidget()->objectName(), "welcomePage");
    EXPECT_EQ(centralStack()->widget(1)->objectName(), "documentTabs");
    EXPECT_EQ(window().dialogPolicy(), MainWindow::DialogPolicy::Ask);
    EXPECT_FALSE(window().isPipelineRunning());
    EXPECT_EQ(window().dockOptions(), QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                                          QMainWindow::AllowTabbedDocks);
}

TEST_F(MainWindowTest, DocksAndToolbarsAreFoundByTheirObjectNames) {
    const struct {
        const char* name;
        Qt::DockWidgetArea area;
    } docks[] = {
        {"ExplorerDock", Qt::LeftDockWidgetArea},
        {"PropertiesDock", Qt::RightDockWidgetArea},
        {"OutputDock", Qt::BottomDockWidgetArea},
        {"RunMonitorDock", Qt::BottomDockWidgetArea},
    };
    for (const auto& d : docks) {
        SCOPED_TRACE(d.name);
        ASSERT_NE(dock(d.name), nullptr);
        EXPECT_EQ(window().dockWidgetArea(dock(d.name)), d.area);
    }
    // tabifiedDockWidgets leaves out the dock it is asked about, so a list of one means that the
    // output and the run monitor share a tab group with no third dock.
    EXPECT_EQ(window().tabifiedDockWidgets(dock("OutputDock")),
              QList<QDockWidget*>{dock("RunMonitorDock")});
    for (const char* name : {"MainToolBar", "ObjectsToolBar", "RunToolBar"}) {
        SCOPED_TRACE(name);
        const auto* bar = window().findChild<QToolBar*>(name);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(window().toolBarArea(bar), Qt::TopToolBarArea);
        EXPECT_EQ(bar->iconSize(), QSize(22, 22));
        EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    }
}

TEST_F(MainWindowTest, TheStatusBarFollowsTheProjectAndItsScans) {
    // Made before the project opens, because opening starts a scan at once. The same spy serves
    // the second wait further down, since each wait looks for a new signal.
    QSignalSpy scanned(window().projectSession(), &ProjectSession::scanFinished);
    // open returns an error text, so an empty string means success. The scan is still under way
    // when it returns, which is why the scanning texts below can be read before the test waits.
    ASSERT_EQ(window().projectSession()->open(project().root()), QString());
    EXPECT_EQ(window().windowTitle(), "Fixture Life Portfolio — Kivo Studio");
    EXPECT_EQ(label("projectLabel"), "Fixture Life Portfolio · USD · 2024-12-31");
    EXPECT_EQ(label("problemsLabel"), "Scanning…");
    EXPECT_EQ(window().statusBar()->currentMessage(), "Scanning project…");
    ASSERT_TRUE(scanned.wait(60000));
    EXPECT_EQ(window().statusBar()->currentMessage(), QString());
    EXPECT_EQ(label("problemsLabel"), "0 error(s), 0 warning(s)");

    // One error and one warning: a file that is no JSON, a name that differs from the file's.
    project().write("runs/Broken.runplan.json", "{");
    QJsonObject plan = project().readJson("runs/QuarterlyValuation.runplan.json");
    plan["name"] = "Other";
    project().writeJson("runs/QuarterlyValuation.runplan.json", plan);
    waitForScanAfter([this] { window().projectSession()->requestRescan(); });
    EXPECT_EQ(label("problemsLabel"), "1 error(s), 1 warning(s)");

    // Counts stay during a later scan, beside the temporary message.
    window().projectSession()->startScan();
    EXPECT_EQ(label("problemsLabel"), "1 error(s), 1 warning(s)");
    EXPECT_EQ(window().statusBar()->currentMessage(), "Scanning project…");
    ASSERT_TRUE(scanned.wait(60000));

    window().projectSession()->close();
    EXPECT_EQ(window().windowTitle(), "Kivo Studio");
    EXPECT_EQ(label("projectLabel"), "No project");
    EXPECT_EQ(label("problemsLabel"), QString());
}

TEST_F(MainWindowTest, OpeningAProjectRecordsItAndSavingTheManifestRenamesTheWindow) {
    openProject();
    const QString root = AppSettings::cleanAbsolutePath(project().root());
    EXPECT_EQ(AppSettings::recentProjects().value(0), root);
    EXPECT_EQ(AppSettings::lastProject(), root);

    auto* editor =
        qobject_cast<TextDocumentEditor*>(window().openFile(project().path("kivo.project.json")));
    ASSERT_NE(editor, nullptr);
    editor->setText(editor->text().replace("Fixture Life Portfolio", "Renamed Portfolio"));
    EXPECT_EQ(label("editorStatusLabel"), editor->statusText());
    waitForScanAfter([&] { ASSERT_TRUE(window().saveEditor(editor)); });
    // windowTitle returns the raw title with Qt's [*] placeholder, which the user sees as a
    // modified mark or as nothing, depending on the window's modified flag.
    EXPECT_EQ(window().windowTitle(), "kivo.project.json[*] · Renamed Portfolio — Kivo Studio");
    EXPECT_EQ(label("projectLabel"), "Renamed Portfolio · USD · 2024-12-31");
}

TEST_F(MainWindowTest, SelectingAnotherTabUpdatesTitleStatusPropertiesAndExplorer) {
    openProject();
    window().explorerDock()->setCurrentSection(ExplorerDock::Files);
    const QString config = project().path("runs/Standard.runconfig.json");
    const QString points = project().path("data/modelpoints/term_life.csv");
    DocumentEditor* configEditor = window().openFile(config);
    DocumentEditor* pointsEditor = window().openFile(points);
    for (DocumentEditor* editor : {configEditor, pointsEditor, configEditor}) {
        SCOPED_TRACE(editor->title().toStdString());
        window().documentTabs()->setCurrentWidget(editor);
        EXPECT_EQ(window().windowTitle(),
                  editor->title() + "[*] · Fixture Life Portfolio — Kivo Studio");
        EXPECT_EQ(label("editorStatusLabel"), editor->statusText());
        EXPECT_EQ(window().propertiesDock()->currentPath(), editor->filePath());
        EXPECT_EQ(window().explorerDock()->currentPath(), editor->filePath());
    }
}

TEST_F(MainWindowTest, ARunStartedSelectsItsNamesInTheRunBarWhenItListsThem) {
    openProject();
    auto* plans = window().findChild<QComboBox*>("runPlanCombo");
    auto* configs = window().findChild<QComboBox*>("runConfigCombo");
    plans->addItem("Another");
    // Moves the box away from the entry that the signal will name; if it stood there already, the
    // check below could not tell a selection from no change.
    plans->setCurrentIndex(1);
    configs->addItem("Fast");
    configs->setCurrentIndex(1);
    // The signal is emitted by hand, so no run takes place: the test covers only how the window
    // reacts to the names. The plan is in its box, Unlisted is not.
    emit window().runController()->started(kRunPlanName, "Unlisted");
    EXPECT_EQ(plans->currentText(), kRunPlanName);
    EXPECT_EQ(configs->currentText(), "Fast") << "a name the box does not list leaves it as it was";
    EXPECT_FALSE(dock("RunMonitorDock")->isHidden());
}

TEST_F(MainWindowTest, AWindowWithoutASavedGeometryTakesNineTenthsOfTheScreen) {
    // Nine tenths are taken, rounded down, with a ceiling of 1600 by 1000. A screen of 2560 by
    // 1400 would give 2304 by 1260 and is cut to the ceiling; 1280 by 800 gives 1152 by 720; 1599
    // by 999 gives 1439.1 by 899.1, hence 1439 by 899. Without a known size the result is 1440 by
    // 900, nine tenths of the ceiling.
    const struct {
        QSize available;
        QSize expected;
    } cases[] = {
        {{2560, 1400}, {1600, 1000}},
        {{1280, 800}, {1152, 720}},
        {{1599, 999}, {1439, 899}},
        {{}, {1440, 900}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::computedSize(c.available), c.expected) << c.available.width();
}

TEST_F(MainWindowTest, TheLayoutIsSavedOnCloseAndRestoredUnlessItsVersionDiffers) {
    window().resize(900, 700);
    dock("PropertiesDock")->hide();
    ASSERT_TRUE(window().close());
    EXPECT_FALSE(AppSettings::windowGeometry().isEmpty());
    EXPECT_FALSE(AppSettings::windowState().isEmpty());

    rebuildWindow();
    // isHidden reads the dock's own flag. isVisible would also be false for a dock that was never
    // hidden as long as its window is not on screen.
    EXPECT_TRUE(dock("PropertiesDock")->isHidden()) << "the saved state is restored";
    EXPECT_EQ(window().size(), QSize(900, 700));

    // The 2 must differ from the version the window writes itself. If that version is ever raised
    // to 2, this step needs another number, or the layout would count as current and the dock
    // would stay hidden.
    AppSettings::openStore()->setValue("window/layoutVersion", 2);
    rebuildWindow();
    EXPECT_FALSE(dock("PropertiesDock")->isHidden()) << "a layout of another version is ignored";
    EXPECT_EQ(window().size(), QSize(900, 700)) << "the geometry is still restored";
}

TEST_F(MainWindowTest, ResetLayoutBringsEveryDockBackAndForgetsTheSavedOne) {
    // Fills the settings first; without a saved geometry and state the checks for empty values
    // below would pass even if the reset forgot nothing. The window object outlives its close, so
    // its docks can still be moved.
    ASSERT_TRUE(window().close());
    dock("ExplorerDock")->setFloating(true);
    dock("PropertiesDock")->hide();
    dock("OutputDock")->setFloating(true);
    dock("RunMonitorDock")->raise();

    CategoryLog log("kivo.studio");
    window().resetLayout();
    for (const char* name : {"ExplorerDock", "PropertiesDock", "OutputDock", "RunMonitorDock"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(dock(name)->isHidden());
        EXPECT_FALSE(dock(name)->isFloating());
    }
    EXPECT_TRUE(AppSettings::windowGeometry().isEmpty());
    EXPECT_TRUE(AppSettings::windowState().isEmpty());
    EXPECT_EQ(log.lines(), QStringList{"Window layout reset to defaults"});

    // The next window, without a close in between, opens with the computed size.
    rebuildWindow();
    EXPECT_EQ(window().size(), MainWindow::computedSize(window().screen()->availableSize()));
    EXPECT_FALSE(dock("PropertiesDock")->isHidden());
}

TEST_F(MainWindowTest, TheErrorBoxAndTheConfirmationUnderEachPolicy) {
    using Policy = MainWindow::DialogPolicy;
    const struct {
        Policy policy;
        bool boxShown;
        bool confirmed;
    } cases[] = {
        {Policy::Ask, true, true},
        {Policy::AcceptAll, false, true},
        {Policy::DeclineAll, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.policy));
        window().setDialogPolicy(c.policy);
        CategoryLog log("kivo.studio");
        // It presses the button with this text. The error box has no such button and is dismissed,
        // the confirmation has it and returns true, which makes two boxes under Ask and none under
        // the other policies.
        MessageBoxAnswerer answerer("Do It");
        window().showError("Title", "Something failed.");
        EXPECT_EQ(log.lines(), QStringList{"Title — Something failed."});
        EXPECT_EQ(window().confirm("Question", "Go on?", "Do It"), c.confirmed);
        EXPECT_EQ(answerer.answer().shown, c.boxShown ? 2 : 0);
        if (c.boxShown) {
            QStringList buttons = answerer.answer().buttons;
            // The order of buttons in a message box depends on the platform, so the list is sorted
            // before it is compared. The answer describes the latest box, here the confirmation.
            buttons.sort();
            EXPECT_EQ(buttons, (QStringList{"Cancel", "Do It"}));
        }
    }
    // The loop ended with DeclineAll, which would return false without a box; Ask has to be set
    // again so that the false below comes from the Cancel button.
    window().setDialogPolicy(Policy::Ask);
    MessageBoxAnswerer cancelling(QMessageBox::Cancel);
    EXPECT_FALSE(window().confirm("Question", "Go on?", "Do It"));
}

// Names and messages from files and data read as they are, line breaks kept.
TEST_F(MainWindowTest, BoxesAndTheProjectLabelShowQuotedTextsAsTheyAre) {
    for (const QString& quoted : {kBigRedMarkup, kHeadlineMarkup, kBrokenName}) {
        SCOPED_TRACE(quoted.toStdString());
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        window().showError("Title", quoted);
        EXPECT_EQ(answerer.answer().shownText, quoted);
        EXPECT_FALSE(window().confirm("Question", quoted + "\nMove it?", "Do It"));
        EXPECT_EQ(answerer.answer().shownText, quoted + "\nMove it?");
    }

    QJsonObject manifest = project().readJson("kivo.project.json");
    manifest["name"] = kBigRedMarkup;
    project().writeJson("kivo.project.json", manifest);
    ASSERT_EQ(window().projectSession()->open(project().root()), QString());
    EXPECT_EQ(shownText(window().findChild<QLabel*>("projectLabel")),
              kBigRedMarkup + " · USD · 2024-12-31");
}

TEST_F(MainWindowTest, AScreenshotIsWrittenOrTheFailureLogged) {
    QTemporaryDir folder;
    // Qt picks the image format by the file's suffix, so an unknown suffix cannot be written; nor
    // does saving create a folder that is not there.
    const struct {
        QString path;
        bool written;
    } cases[] = {
        {folder.filePath("window.png"), true},
        {folder.filePath("window.unknown"), false},
        {folder.filePath("missing/window.png"), false},
    };
    window().resize(800, 600);
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    for (const auto& c : cases) {
        CategoryLog log("kivo.studio");
        EXPECT_EQ(window().saveScreenshot(c.path), c.written) << c.path.toStdString();
        EXPECT_EQ(
            log.lines(),
            QStringList{(c.written ? "Saved screenshot " : "Failed to save screenshot ") + c.path});
    }
    EXPECT_EQ(QImage(folder.filePath("window.png")).size(), window().size());
}

TEST_F(MainWindowTest, AFinishedRunOpensItsResultsAndAFailedOneReportsIt) {
    openProject();
    setRunConfigValue("trials", 200);
    QSignalSpy ends(window().runController(), &RunController::finished);
    QSignalSpy messages(window().statusBar(), &QStatusBar::messageChanged);
    ASSERT_TRUE(window().runController()->start(project().root(), kRunPlanName, kRunConfigName));
    EXPECT_FALSE(dock("RunMonitorDock")->isHidden());
    waitForRunEnd(ends);
    // A rescan after the run's end, like the one that the run sets off (which may already have
    // run while its results opened), leaves the run's message alone.
    QStringList scanSignals;
    // Context for both connections: its end cuts them. Declared after scanSignals, it is destroyed
    // first, so no lambda writes to a list that is gone.
    QObject listening;
    QObject::connect(window().projectSession(), &ProjectSession::scanStarted, &listening,
                     [&scanSignals] { scanSignals << "started"; });
    QObject::connect(window().projectSession(), &ProjectSession::scanFinished, &listening,
                     [&scanSignals] { scanSignals << "finished"; });
    window().projectSession()->requestRescan();
    ASSERT_TRUE(QTest::qWaitFor(
        [&scanSignals] {
            // A finished signal may belong to a scan that began before the connections were made,
            // so one counts only after a started. The list finished, started, finished gives
            // positions 1 and 2 and passes. With finished alone, started is -1 and the first
            // condition stops it; searching from -1 would begin at the last entry and find 0,
            // which is greater than -1.
            const qsizetype started = scanSignals.indexOf("started");
            return started >= 0 && scanSignals.indexOf("finished", started) > started;
        },
        kScanWaitMs))
        << "no rescan ran";

    auto* view = qobject_cast<ResultsView*>(window().currentEditor());
    ASSERT_NE(view, nullptr) << "the results folder opens in the results view";
    EXPECT_EQ(view->filePath(), ends.value(0).value(0).toString());
    // The run's message stays through that rescan: after it comes at most its own expiry.
    QStringList shown;
    // QStatusBar reports a cleared or expired message as an empty text, so the list may hold empty
    // entries after the run's message, but no other text.
    for (const QList<QVariant>& message : messages)
        shown << message.value(0).toString();
    const qsizetype completed = shown.indexOf("Run completed");
    ASSERT_GE(completed, 0) << shown.join(" | ").toStdString();
    for (const QString& later : shown.mid(completed + 1))
        EXPECT_EQ(later, "") << "\"" << later.toStdString() << "\" replaced the run's message";

    // Under this policy the failure is only logged. With Ask, its box would wait for an answer
    // that nobody gives.
    window().setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    CategoryLog log("kivo.studio");
    QSignalSpy failures(window().runController(), &RunController::failed);
    // A missing plan does not make start return false; the failure comes later as a signal. The
    // wait below sees it only because it arrives from the event loop, after start has returned.
    ASSERT_TRUE(window().runController()->start(project().root(), "Missing", kRunConfigName));
    ASSERT_TRUE(failures.wait(kRunWaitMs));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("Run Failed — ")) << log.lines()[0].toStdString();
    EXPECT_EQ(window().documentTabs()->count(), 1) << "no results are opened";
}

TEST_F(MainWindowTest, ACancelledRunOpensNothing) {
    openProject();
    startSlowRun();
    QSignalSpy ends(window().runController(), &RunController::finished);
    QSignalSpy messages(window().statusBar(), &QStatusBar::messageChanged);
    window().runController()->cancel();
    waitForRunEnd(ends);
    EXPECT_TRUE(ends.value(0).value(1).toBool());
    EXPECT_EQ(window().documentTabs()->count(), 0);
    for (const QList<QVariant>& message : messages)
        EXPECT_FALSE(message.value(0).toString().startsWith("Run completed"));
}

TEST_F(MainWindowTest, ClosingDuringARunAsksToCancelWaitsThenSavesAndStores) {
    openProject();
    auto* editor =
        qobject_cast<TextDocumentEditor*>(window().openFile(project().path("README.md")));
    editor->setText("# Edited\n");
    window().show();
    startSlowRun();

    QStringList journal;
    QObject context;
    QObject::connect(window().runController(), &RunController::finished, &context,
                     [&journal](const QString&, bool cancelled) {
                         journal << (cancelled ? "run cancelled" : "run finished");
                     });
    {
        // Declining to cancel keeps the window and the run.
        MessageBoxAnswerer answerer(QMessageBox::Cancel);
        answerer.setJournal(&journal);
        EXPECT_FALSE(window().close());
        EXPECT_TRUE(window().runController()->isRunning());
        EXPECT_EQ(answerer.answer().text, "A run is in progress. Cancel it?");
    }
    EXPECT_EQ(journal, QStringList{"Run in Progress"});
    EXPECT_TRUE(AppSettings::windowGeometry().isEmpty()) << "nothing is stored";

    journal.clear();
    AppSettings::setLastProject(QString());
    MessageBoxAnswerer answerer("Cancel Run");
    answerer.setJournal(&journal);
    // The same answerer then meets the unsaved-changes prompt, where it finds no such button
    // and rejects the box, which keeps the window open.
    EXPECT_FALSE(window().close());
    // The run's end stands between the two questions: the window waits until the run has stopped
    // before it turns to unsaved edits.
    EXPECT_EQ(journal, (QStringList{"Run in Progress", "run cancelled", "Unsaved Changes"}));
    EXPECT_FALSE(window().runController()->isRunning());
    EXPECT_TRUE(AppSettings::windowGeometry().isEmpty());

    // With no run left, declining means that the edits are discarded and the close goes on; while
    // a run is active the same policy refuses the close.
    window().setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    EXPECT_TRUE(window().close());
    EXPECT_FALSE(AppSettings::windowGeometry().isEmpty());
    EXPECT_EQ(AppSettings::lastProject(), AppSettings::cleanAbsolutePath(project().root()));
    EXPECT_EQ(project().read("README.md").startsWith("# Edited"), false) << "edits left unsaved";
}

TEST_F(MainWindowTest, TheQuestionToCancelARunClosesWhenTheRunEnds) {
    openProject();
    window().show();
    startSlowRun();
    QSignalSpy ends(window().runController(), &RunController::finished);

    // The question is left unanswered; the run ends meanwhile (here by a cancel from elsewhere).
    QString asked;
    bool leftOpen = false;
    QElapsedTimer sinceAsked;
    QElapsedTimer sinceEnd;
    // Declared after the variables its lambda refers to, so it is destroyed before them. A timer
    // is needed because close does not return while the question is open; the ticks come from the
    // event loop that runs meanwhile.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // The empty text marks the first sight of the box. The cancel is sent once from here, and
        // later ticks only watch whether the box goes away by itself.
        if (asked.isEmpty()) {
            asked = box->text();
            sinceAsked.start();
            window().runController()->cancel();
            return;
        }
        if (!ends.isEmpty() && !sinceEnd.isValid())
            sinceEnd.start();
        // Bounded either way: some seconds after the run's end, or when it never ends.
        if (sinceEnd.isValid() ? sinceEnd.elapsed() > 10000 : sinceAsked.elapsed() > kRunWaitMs) {
            leftOpen = true;
            box->reject();
        }
    });
    poll.start(20);
    EXPECT_TRUE(window().close()) << "no run is left to ask about";
    EXPECT_EQ(asked, "A run is in progress. Cancel it?");
    EXPECT_FALSE(leftOpen) << "the question stayed open after the run had ended";
    EXPECT_EQ(ends.size(), 1);
    EXPECT_FALSE(window().runController()->isRunning());
}

// While the window waits for a run to stop, for the window's close or the project's, a close of
// the other kind can still come (the window system's close, a queued command): it is refused,
// and the first goes on, once, to its end. Otherwise the window would close while the project's
// close still waits, or the project would close under the window's, which then keeps no last
// project.
TEST_F(MainWindowTest, ACloseThatComesWhileARunStopsIsRefused) {
    // Member functions are stored as callables on a window, so both orders run through the same
    // code. When the window closes first, the project stays open, since closing the window does
    // not close it; in the other order the project is closed.
    const struct {
        const char* name;
        std::function<bool(MainWindow&)> first;
        std::function<bool(MainWindow&)> second;
        bool projectOpenAfter;
    } cases[] = {
        {"the project's close during the window's", &MainWindow::close, &MainWindow::closeProject,
         true},
        {"the window's close during the project's", &MainWindow::closeProject, &MainWindow::close,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver(MainWindow::DialogPolicy::AcceptAll);
        startSlowRun();
        // The start values would fail the checks below if the second close never came: the count
        // has to reach 1, secondDone has to turn false and runningThen true.
        int seconds = 0;
        bool secondDone = true;
        bool runningThen = false;
        QObject context;
        // Queued, the second close comes from the loop in which the window waits.
        QObject::connect(
            window().statusBar(), &QStatusBar::messageChanged, &context,
            [&](const QString& message) {
                // Other messages stop at the first condition and are not counted. The first match
                // compares 0 with 0, goes on and leaves 1; a further one returns here but raises
                // the count to 2, which the check for 1 then reports.
                if (message != "Stopping the run\u2026" || seconds++ > 0)
                    return;
                runningThen = window().runController()->isRunning();
                secondDone = c.second(window());
            },
            Qt::QueuedConnection);
        EXPECT_TRUE(c.first(window()));
        EXPECT_EQ(seconds, 1);
        EXPECT_TRUE(runningThen) << "the second close came after the run had ended";
        EXPECT_FALSE(secondDone);
        EXPECT_FALSE(window().runController()->isRunning());
        EXPECT_EQ(window().projectSession()->isOpen(), c.projectOpenAfter);
    }
}

TEST_F(MainWindowTest, UnderDeclineAllARunningStudyKeepsTheWindowOpen) {
    openProject();
    startSlowRun();
    window().setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    EXPECT_FALSE(window().close());
    EXPECT_TRUE(window().runController()->isRunning());
    QSignalSpy ends(window().runController(), &RunController::finished);
    window().runController()->cancel();
    waitForRunEnd(ends);
}

} // namespace
} // namespace kivo::studio::test
