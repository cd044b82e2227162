// The properties, output and run monitor docks: properties of each kind of path, the output's
// problems and its filtered log, and the run monitor during a local run, while it writes the
// results after the last pair and once a cancel came too late, and during a grid run with
// machines in several states.
#include "studio/log_model.h"
#include "studio/panels/docks/output_dock.h"
#include "studio/panels/docks/properties_dock.h"
#include "studio/panels/docks/run_monitor_dock.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/screen_capture.h"

#include "studio/panels/tests/support/docks_project.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

class DockScreens : public test::StudioTest {
protected:
    // Renders at a size given by the caller, so the pictures of one dock keep the same dimensions
    // whatever it holds and can be compared with each other.
    static ::testing::AssertionResult shoot(QWidget& dock, const QSize& size, const char* name) {
        return test::writeScreen(test::renderWidget(dock, size), QString::fromLatin1(name));
    }
};

TEST_F(DockScreens, PropertiesOfEachKind) {
    test::DocksProject project;
    ASSERT_TRUE(project.ok());
    // One dock serves all six pictures, so anything left over from the path shown before would
    // appear in the next one.
    PropertiesDock dock(&project.session());
    const std::pair<const char*, const char*> shots[] = {
        {"model/products/Term10.product.json", "properties-definition"},
        {"assumptions/lapse/Lapse.table.json", "properties-table"},
        {"data/modelpoints/Sample.csv", "properties-model-points"},
        {"model", "properties-folder"},
        {"scenarios/Gone.scenario.json", "properties-missing"},
        {"scenarios/Broken.scenario.json", "properties-problems"},
    };
    for (const auto& [path, name] : shots) {
        dock.showPath(project.path(QString::fromLatin1(path)));
        EXPECT_TRUE(shoot(dock, {420, 460}, name));
    }
}

TEST_F(DockScreens, OutputProblemsAndLog) {
    test::DocksProject project;
    ASSERT_TRUE(project.ok());
    LogModel log(nullptr);
    const std::tuple<QtMsgType, const char*, const char*> entries[] = {
        {QtDebugMsg, "kivo.project", "Watching 29 paths"},
        {QtInfoMsg, "kivo.project", "Opened project \"Docks Demo\""},
        {QtInfoMsg, "kivo.project", "Validation: 2 problem(s)"},
        {QtWarningMsg, "kivo.run", "Publishing failed: the database refused the connection"},
        {QtCriticalMsg, "kivo.studio", "Could not save Term10.product.json: disk full"},
        {QtInfoMsg, "kivo.run", "Run Base with Quarterly finished in 12.4 s"},
    };
    // Counts up once per entry, which stamps the six messages 04:30:00 to 04:30:05. Fixed times
    // keep the log picture the same from run to run; the current time would change it each time.
    int second = 0;
    for (const auto& [level, category, message] : entries)
        log.append({QDateTime(QDate(2026, 12, 17), QTime(4, 30, second++)), level,
                    QString::fromLatin1(category), QString::fromUtf8(message)});

    OutputDock dock(&project.session(), &log);
    EXPECT_TRUE(shoot(dock, {900, 260}, "output-problems"));
    dock.showLog();
    EXPECT_TRUE(shoot(dock, {900, 260}, "output-log"));
    // Without an object name, `findChild` takes a child of that type wherever it sits in the dock.
    // A second combo box or line edit in the dock could therefore receive these filter values
    // instead.
    dock.findChild<QComboBox*>()->setCurrentIndex(2);
    // Of the six messages only the warning "Publishing failed" contains this word, and with a
    // capital P, so the picture also depends on how the filter treats case.
    dock.findChild<QLineEdit*>()->setText(QStringLiteral("publish"));
    EXPECT_TRUE(shoot(dock, {900, 260}, "output-log-filtered"));
}

TEST_F(DockScreens, RunMonitorLocalAndGrid) {
    RunMonitorDock dock;
    // Taken before the first `beginRun`, since the calls below leave a run in the dock.
    EXPECT_TRUE(shoot(dock, {900, 320}, "run-monitor-idle"));

    dock.beginRun(QStringLiteral("Base"), QStringLiteral("Quarterly"));
    dock.setPhase(QStringLiteral("Execution"));
    // 420 of 1000 pairs puts the run at 42 %, clearly between start and end.
    dock.setProgress(420, 1000, QStringLiteral("Term10 × Base, batch 1"));
    EXPECT_TRUE(shoot(dock, {900, 320}, "run-monitor-local"));
    // After the last pair the results are written; the elapsed time goes on.
    dock.setProgress(1000, 1000, QStringLiteral("Term10 × Base, batch 4"));
    dock.setPhase(QStringLiteral("Writing results"));
    const QAbstractItemModel* runs = dock.findChild<QTableView*>("runPairsView")->model();
    // The fifth column of the first row shows the elapsed time, which follows the real clock. The
    // wait runs the event loop until the text is no longer "0 s", at most 5 s, so the picture
    // proves that time goes on after the last pair.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return runs->index(0, 4).data().toString() != "0 s"; }, 5000));
    EXPECT_TRUE(shoot(dock, {900, 320}, "run-monitor-writing-results"));
    // A cancel that comes now is answered at once: it stops nothing.
    dock.requestCancel();
    EXPECT_TRUE(shoot(dock, {900, 320}, "run-monitor-late-cancel"));
    // Ends the local run before the grid run begins; the late-cancel picture has to come before
    // this, while the run is still writing.
    dock.endRun(QStringLiteral("Completed"),
                QStringLiteral("Results: results/Base_20261217_043000"));

    dock.beginRun(QStringLiteral("Stress"), QStringLiteral("Grid"));
    dock.setPhase(QStringLiteral("Execution"));
    // 61,250 is the sum of what the two running machines below report, 28,750 and 32,500; change
    // them together. Of 150,000 pairs it is about 41 %.
    dock.setProgress(61250, 150000, QString());
    // The five lists run in parallel: one position in each describes one machine, so they must
    // keep equal lengths. The fourth entries, for example, give rack-b-02, "Connection refused",
    // "Failed" and 0. The last machine has no name and no activity yet, which shows how a row
    // looks while connecting.
    dock.setGridMachines(
        {"10.0.0.11:7451", "10.0.0.12:7451", "10.0.0.13:7451", "[fd00::14]:7451", "10.0.0.15:7451"},
        {"rack-a-01", "rack-a-02", "rack-b-01", "rack-b-02", ""},
        {"CS000206 · MarketHistory · 8 of 12 trials · 28,750 done",
         "pairs 45001–60000 · 32,500 done", "34 done", "Connection refused", ""},
        {"Running", "Running", "Preparing", "Failed", "Connecting"}, {32, 32, 16, 0, 0});
    dock.findChild<QTabWidget*>()->setCurrentIndex(1);
    EXPECT_TRUE(shoot(dock, {900, 320}, "run-monitor-grid"));
}

} // namespace
} // namespace kivo::studio
