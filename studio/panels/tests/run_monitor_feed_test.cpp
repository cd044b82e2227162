/*
 * Emits the signals of a RunController by hand and checks what connectRunMonitor makes of them in
 * the dock, so no run is computed. A test lists its steps, each a signal and the full text
 * expected afterwards, and replay sends them one by one. The dock keeps what earlier signals set,
 * so a step can be understood only together with those before it.
 */
#include "studio/panels/docks/run_monitor_feed.h"

#include "core/tests/support/text_printers.h"
#include "grid/run/machine_status.h"
#include "studio/panels/docks/run_monitor_dock.h"
#include "studio/run_controller.h"
#include "studio/testing/isolated_settings.h"
#include "support/dock_lookup.h"
#include "support/docks_project.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSysInfo>
#include <QTableView>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

using grid::MachineStatus;

// What the dock shows after one recorded signal: the status line, both bars as drawn, the
// newest run's plan, configuration and status, and every machine row.
struct Step {
    // Qt signals are public member functions, which is why a test can emit them on a controller it
    // doesn't own the code of.
    std::function<void(RunController&)> emitSignal;
    // The lines have to be in the order shown() builds them: status, bars, newest run, then one
    // line for each machine.
    QStringList shown;
};

// Joins the leading columns of each row with '|'. The limit lets a caller leave out columns whose
// text changes with the clock.
QStringList rowsOf(const QAbstractItemModel* model, int firstColumns) {
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < firstColumns; ++column)
            cells << model->index(row, column).data().toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

class RunMonitorFeedTest : public test::StudioTest {
protected:
    void SetUp() override {
        // A failed assertion here makes GoogleTest skip the test body, so no signal is sent
        // without a project.
        ASSERT_TRUE(project_.ok());
        connectRunMonitor(&controller_, &dock_, &project_.session());
    }

    QStringList shown() {
        QStringList lines{QStringLiteral("status: ") + test::freeLabelText(dock_)};
        // Relies on the preparation bar being found ahead of the execution bar.
        const QList<QProgressBar*> bars = dock_.findChildren<QProgressBar*>();
        // Takes the text as drawn, which is empty for a busy bar; that is why some expected lines
        // have two spaces after "bars:". Both texts go into one arg() call, so a percent sign in
        // the first is never taken for a placeholder.
        lines << QStringLiteral("bars: %1 / %2").arg(bars[0]->text(), bars[1]->text());
        const auto* runs = dock_.findChild<QTableView*>(QStringLiteral("runPairsView"))->model();
        // Row 0 is the newest run. Its start and elapsed time are left out, as they differ each
        // time the test runs. With no run at all, value(0) gives an empty text and not an error.
        lines << QStringLiteral("run: ") + rowsOf(runs, 3).value(0);
        const auto* machines =
            dock_.findChild<QTableView*>(QStringLiteral("machinesView"))->model();
        for (const QString& machine : rowsOf(machines, 5))
            lines << QStringLiteral("machine: ") + machine;
        return lines;
    }

    void replay(const std::vector<Step>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            // Names the step, counted from 0, in the message of a failure. A mismatch doesn't stop
            // the replay, so one wrong step may be followed by others that build on it.
            SCOPED_TRACE(testing::Message() << "step " << i);
            steps[i].emitSignal(controller_);
            EXPECT_EQ(shown(), steps[i].shown);
        }
    }

    // Expects the host name and core count of the machine the test runs on; the caller gives only
    // what changes during a run.
    QString localEngine(const QString& worker, const QString& details, const char* state) const {
        return QStringLiteral("machine: %1|%2|%3|%4|%5")
            .arg(QSysInfo::machineHostName(), worker, details, QString::fromLatin1(state),
                 QString::number(QThread::idealThreadCount()));
    }

    Step gridRunStarted() const {
        // A grid run also begins with the row of the local engine. It stays until the first
        // machinesChanged signal replaces it with the machines of the grid.
        return {[](RunController& c) {
                    emit c.started(QStringLiteral("Stress"), QStringLiteral("Grid"));
                },
                {"status: Running Stress with Grid…", "bars:  / Idle",
                 "run: Stress|Grid|Preparing", startedLocalEngine()}};
    }

    // The local engine's row while a run starts: it names this system, not a task.
    QString startedLocalEngine() const {
        return localEngine(pid_,
                           QStringLiteral("Local engine · %1 %2")
                               .arg(QSysInfo::prettyProductName(),
                                    QSysInfo::currentCpuArchitecture()),
                           "Busy");
    }

    test::DocksProject project_;
    RunController controller_;
    RunMonitorDock dock_;
    const QString pid_ = QString::number(QCoreApplication::applicationPid());
};

TEST_F(RunMonitorFeedTest, ALocalRunFromStartToPublishedResults) {
    // The signal carries the path that the project builds for the folder, while the status is
    // expected to name it as results/Base_20261217_043000 only.
    const QString results = project_.path(QStringLiteral("results/Base_20261217_043000"));
    const std::vector<Step> steps = {
        {[](RunController& c) {
             emit c.started(QStringLiteral("Base"), QStringLiteral("Quarterly"));
         },
         {"status: Running Base with Quarterly…", "bars:  / Idle", "run: Base|Quarterly|Preparing",
          startedLocalEngine()}},
        {[](RunController& c) { emit c.phaseChanged(QStringLiteral("Execution")); },
         {"status: Running Base with Quarterly…", "bars: Complete / 0%",
          "run: Base|Quarterly|Execution",
          startedLocalEngine()}},
        {[](RunController& c) {
             // This detail takes the place of the system text in the machine row and stays through
             // the writing phase, until the end of the run replaces it. The bar shows 420 * 100 /
             // 1000 = 42.
             emit c.progress(420, 1000, QStringLiteral("Term10 × Base, batch 1"));
         },
         {"status: Running Base with Quarterly…", "bars: Complete / 42% · 420/1000",
          "run: Base|Quarterly|Execution",
          localEngine(pid_, QStringLiteral("Term10 × Base, batch 1"), "Busy")}},
        {[](RunController& c) { emit c.phaseChanged(QStringLiteral("Writing results")); },
         {"status: Running Base with Quarterly…", "bars: Complete / 42% · 420/1000",
          "run: Base|Quarterly|Writing results",
          localEngine(pid_, QStringLiteral("Term10 × Base, batch 1"), "Busy")}},
        {[&](RunController& c) { emit c.finished(results, false, QString()); },
         {"status: Results: results/Base_20261217_043000", "bars: Complete / Complete",
          "run: Base|Quarterly|Completed",
          localEngine(pid_, QStringLiteral("Local engine · last run completed"), "Idle")}},
    };
    replay(steps);
}

TEST_F(RunMonitorFeedTest, AGridRunShowsEachMachineAndKeepsThemAfterItFails) {
    const std::vector<Step> steps = {
        gridRunStarted(),
        {[](RunController& c) {
             // As the rows show, the values are address, worker, cores, status, detail and pairs
             // done. Neither machine has reported its cores yet, and the 0 is drawn as a dash.
             emit c.machinesChanged({{"127.0.0.1:7451", "", 0, "Connecting", "", 0},
                                     {"[::1]:7452", "", 0, "Authenticating", "", 0}});
         },
         {"status: Running Stress with Grid…", "bars:  / Idle", "run: Stress|Grid|Preparing",
          "machine: 127.0.0.1:7451|||Connecting|—", "machine: [::1]:7452|||Authenticating|—"}},
        {[](RunController& c) { emit c.phaseChanged(QStringLiteral("Execution")); },
         {"status: Running Stress with Grid…", "bars: Complete / 0%", "run: Stress|Grid|Execution",
          "machine: 127.0.0.1:7451|||Connecting|—", "machine: [::1]:7452|||Authenticating|—"}},
        // Pairs done join the detail in the locale's grouping; a '%' in a detail stays text.
        {[](RunController& c) {
             // The list replaces the one before it, so two rows become three. 1234567 pairs are
             // added to the detail as "1,234,567 done", while a count of 0 adds nothing and leaves
             // the detail alone.
             emit c.machinesChanged(
                 {{"127.0.0.1:7451", "alpha", 8, "Running", "pairs 1–500", 1234567},
                  {"[::1]:7452", "beta", 4, "Sending inputs", "chunk %1 of 4", 0},
                  {"10.0.0.9:7451", "", 0, "Failed", "Connection refused", 0}});
         },
         {"status: Running Stress with Grid…", "bars: Complete / 0%", "run: Stress|Grid|Execution",
          "machine: 127.0.0.1:7451|alpha|pairs 1–500 · 1,234,567 done|Running|8",
          "machine: [::1]:7452|beta|chunk %1 of 4|Sending inputs|4",
          "machine: 10.0.0.9:7451||Connection refused|Failed|—"}},
        {[](RunController& c) { emit c.progress(1500, 3000, QStringLiteral("remote")); },
         {"status: Running Stress with Grid…", "bars: Complete / 50% · 1500/3000",
          "run: Stress|Grid|Execution",
          "machine: 127.0.0.1:7451|alpha|pairs 1–500 · 1,234,567 done|Running|8",
          "machine: [::1]:7452|beta|chunk %1 of 4|Sending inputs|4",
          "machine: 10.0.0.9:7451||Connection refused|Failed|—"}},
        // A worker between pairs has no detail: its count stands alone.
        {[](RunController& c) {
             // The detail "%1" with a count of 2 must read "%1 · 2 done". Filling the count into a
             // pattern that already holds the detail would lose that text. The third machine is no
             // longer in the list, so its row goes.
             emit c.machinesChanged({{"127.0.0.1:7451", "alpha", 8, "Idle", "%1", 2},
                                     {"[::1]:7452", "beta", 4, "Idle", "", 34}});
         },
         {"status: Running Stress with Grid…", "bars: Complete / 50% · 1500/3000",
          "run: Stress|Grid|Execution", "machine: 127.0.0.1:7451|alpha|%1 · 2 done|Idle|8",
          "machine: [::1]:7452|beta|34 done|Idle|4"}},
        {[](RunController& c) { emit c.failed(QStringLiteral("worker lost")); },
         {"status: Run failed — see the log.", "bars: Complete / 50% · 1500/3000",
          "run: Stress|Grid|Failed", "machine: 127.0.0.1:7451|alpha|%1 · 2 done|Idle|8",
          "machine: [::1]:7452|beta|34 done|Idle|4"}},
    };
    // After the failure the bar stays at 50% and the last machine rows remain. The status refers
    // to the log and does not repeat the text that came with the signal.
    replay(steps);
}

// At the end of a grid run a worker that is done has no task left: it shows only what it did.
// One that was cancelled or failed keeps what it was doing.
TEST_F(RunMonitorFeedTest, AWorkerThatIsDoneShowsOnlyWhatItDid) {
    const std::vector<Step> steps = {
        gridRunStarted(),
        {[](RunController& c) {
             // Done drops the detail: "pairs 53–54" with 28 leaves "28 done", and with a count of
             // 0 the cell is empty. Cancelled keeps both parts, as in "pairs 9–10 · 3 done".
             emit c.machinesChanged({{"127.0.0.1:7451", "alpha", 8, "Done", "pairs 53–54", 28},
                                     {"[::1]:7452", "beta", 4, "Done", "pairs 7–8", 0},
                                     {"10.0.0.8:7451", "gamma", 2, "Done", "", 1234},
                                     {"10.0.0.9:7451", "delta", 2, "Cancelled", "pairs 9–10", 3},
                                     {"10.0.0.7:7451", "", 0, "Failed", "Connection refused", 0}});
         },
         {"status: Running Stress with Grid…", "bars:  / Idle", "run: Stress|Grid|Preparing",
          "machine: 127.0.0.1:7451|alpha|28 done|Done|8", "machine: [::1]:7452|beta||Done|4",
          "machine: 10.0.0.8:7451|gamma|1,234 done|Done|2",
          "machine: 10.0.0.9:7451|delta|pairs 9–10 · 3 done|Cancelled|2",
          "machine: 10.0.0.7:7451||Connection refused|Failed|—"}},
    };
    replay(steps);
}

TEST_F(RunMonitorFeedTest, TheEndOfARunBecomesItsStatusAndMessage) {
    const QString results = project_.path(QStringLiteral("results/Base_1"));
    struct EndCase {
        bool cancelled;
        // An empty warning gives a plain "Completed". Any text turns the status into "Completed
        // with warnings" and follows the results folder on a second line.
        QString warning;
        const char* status;
        const char* message;
    };
    // The three runs follow each other on one dock, so each start also has to clear away the end
    // of the run before.
    const EndCase cases[] = {
        {false, {}, "Completed", "Results: results/Base_1"},
        {false, QStringLiteral("Publishing to the database failed: refused"),
         "Completed with warnings",
         "Results: results/Base_1\nPublishing failed (results folder kept): Publishing to the "
         "database failed: refused"},
        {true, {}, "Cancelled", "Run cancelled; no results were written."},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.status);
        emit controller_.started(QStringLiteral("Base"), QStringLiteral("Quarterly"));
        // A cancelled run has no results folder, so its path is empty and the message says that
        // nothing was written.
        emit controller_.finished(c.cancelled ? QString() : results, c.cancelled, c.warning);
        const QStringList lines = shown();
        // The message with a warning contains a line break but is still a single entry of the
        // list, so the run line stays at index 2.
        EXPECT_EQ(lines.value(0), QStringLiteral("status: ") + QString::fromUtf8(c.message));
        EXPECT_EQ(lines.value(2),
                  QStringLiteral("run: Base|Quarterly|") + QString::fromLatin1(c.status));
    }
}

TEST_F(RunMonitorFeedTest, AStartShowsAndRaisesAHiddenDock) {
    // The dock has no parent here, so isVisible() below speaks for its own window and needs no
    // main window around it.
    dock_.hide();
    emit controller_.started(QStringLiteral("Base"), QStringLiteral("Quarterly"));
    EXPECT_TRUE(dock_.isVisible());
    EXPECT_TRUE(dock_.isRunning());
}

} // namespace
} // namespace kivo::studio
