// The whole main window: the welcome page without a project, a project open with an editor, a
// study run in progress with the run monitor, the results of a finished run, and the window once
// that project is closed.
#include "analysis/tests/support/fixture_project.h"
#include "studio/log_model.h"
#include "studio/panels/docks/run_monitor_dock.h"
#include "studio/project_session.h"
#include "studio/run_controller.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/screen_capture.h"
#include "studio/window/main_window.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::studio::test {
namespace {

const QSize kWindowSize(1500, 940);
constexpr int kWaitMs = 180000;

class WindowScreens : public StudioTest {
protected:
    void openProject() {
        QSignalSpy scanned(window_.projectSession(), &ProjectSession::scanFinished);
        ASSERT_EQ(window_.projectSession()->open(project_.root()), QString());
        ASSERT_TRUE(scanned.wait(kWaitMs));
    }

    void setTrials(int trials) {
        QJsonObject config = project_.readJson("runs/Standard.runconfig.json");
        config["trials"] = trials;
        project_.writeJson("runs/Standard.runconfig.json", config);
    }

    bool startRun() {
        return window_.runController()->start(project_.root(), "QuarterlyValuation", "Standard");
    }

    ::testing::AssertionResult capture(const QString& name) {
        return writeScreen(renderWidget(window_, kWindowSize), name);
    }

    kivo::test::FixtureProject project_;
    LogModel logModel_{nullptr};
    MainWindow window_{&logModel_};
};

TEST_F(WindowScreens, Welcome) {
    EXPECT_TRUE(capture("window-welcome"));
}

TEST_F(WindowScreens, ProjectWithAnEditor) {
    openProject();
    ASSERT_NE(window_.openFile(project_.path("runs/Standard.runconfig.json")), nullptr);
    EXPECT_TRUE(capture("window-project-editor"));
}

TEST_F(WindowScreens, RunInProgress) {
    openProject();
    setTrials(200000);
    QSignalSpy progress(window_.runController(), &RunController::progress);
    ASSERT_TRUE(startRun());
    ASSERT_TRUE(progress.wait(kWaitMs)) << "the run reported no progress";
    EXPECT_TRUE(capture("window-run-in-progress"));

    QSignalSpy ends(window_.runController(), &RunController::finished);
    window_.runController()->cancel();
    EXPECT_TRUE(ends.wait(kWaitMs));
}

// The results of a finished run; then its project is closed, and the run bar and the run monitor
// show nothing of it.
TEST_F(WindowScreens, ResultsOpenThenProjectClosed) {
    openProject();
    setTrials(500);
    QSignalSpy ends(window_.runController(), &RunController::finished);
    ASSERT_TRUE(startRun());
    ASSERT_TRUE(ends.wait(kWaitMs));
    EXPECT_TRUE(capture("window-results"));

    window_.setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    ASSERT_TRUE(window_.closeProject());
    window_.runMonitorDock()->raise();
    EXPECT_TRUE(capture("window-project-closed"));
}

} // namespace
} // namespace kivo::studio::test
