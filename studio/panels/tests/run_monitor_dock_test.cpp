/*
 * Drives a RunMonitorDock through the calls that make up a run, from beginRun over phases and
 * progress to endRun, and reads the outcome back from its widgets. No run controller takes part,
 * so the calls in a test are the whole story of its run. The helpers find widgets by object name,
 * caption or position, which makes the view names, the button captions and the order of the two
 * progress bars part of what is checked. Several tests put more than one run through the same
 * dock, since a new run has to start over from whatever the last one left behind.
 */
#include "studio/panels/docks/run_monitor_dock.h"

#include "core/tests/support/text_printers.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/shown_text.h"
#include "support/dock_lookup.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

// Holds the raw range, value and format of a progress bar, because the drawn text alone can't tell
// all states apart. A range of 0..0 is Qt's busy indicator, and its text is empty. The defaulted
// comparison covers all four members, so a right value under a wrong format still fails.
struct Bar {
    int minimum, maximum, value;
    QString format;
    bool operator==(const Bar&) const = default;
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of Bar. A failed comparison then reads like 0..100 at 42 "%p%" and not like a dump of bytes.
void PrintTo(const Bar& bar, std::ostream* out) {
    *out << bar.minimum << ".." << bar.maximum << " at " << bar.value << " \""
         << bar.format.toStdString() << '"';
}

class RunMonitorDockTest : public test::StudioTest {
protected:
    // The bars carry no names here: index 0 has to be the preparation bar and index 1 the
    // execution bar, in the order findChildren meets them. Another progress bar placed ahead of
    // them in the dock would shift both helpers below.
    Bar bar(int index) {
        const QProgressBar* shown = dock_.findChildren<QProgressBar*>().at(index);
        return {shown->minimum(), shown->maximum(), shown->value(), shown->format()};
    }
    Bar preparation() { return bar(0); }
    Bar execution() { return bar(1); }
    // The name must be that of an existing table view, as the result of the lookup is used at
    // once.
    QAbstractItemModel* model(const char* viewName) {
        return dock_.findChild<QTableView*>(QString::fromLatin1(viewName))->model();
    }
    // One text per cell, joined by '|'.
    QString row(const char* viewName, int row) {
        const QAbstractItemModel* shown = model(viewName);
        QStringList cells;
        // The column count comes from the model, so a column added to a view changes each text
        // expected from this helper.
        for (int column = 0; column < shown->columnCount(); ++column)
            cells << shown->index(row, column).data().toString();
        return cells.join(QLatin1Char('|'));
    }
    QString cell(const char* viewName, int row, int column) {
        return model(viewName)->index(row, column).data().toString();
    }
    QString statusText() { return test::freeLabelText(dock_); }
    QPushButton* button(const char* text) { return test::buttonWithText(dock_, text); }
    // Asks the same QSysInfo functions for the system name and processor, so the expected text
    // holds on whatever machine runs the tests.
    static QString localEngineDetails() {
        return QStringLiteral("Local engine · %1 %2")
            .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture());
    }

    RunMonitorDock dock_;
};

// Both resting states use a fixed word as the format, with no %p in it, so the bar shows the word
// in place of a percentage. Their range of 0..100 sets them apart from a busy bar.
const Bar kIdle{0, 100, 0, QStringLiteral("Idle")};
const Bar kComplete{0, 100, 100, QStringLiteral("Complete")};

TEST_F(RunMonitorDockTest, StartsIdleWithTheLocalEngine) {
    EXPECT_EQ(dock_.objectName(), QStringLiteral("RunMonitorDock"));
    EXPECT_EQ(dock_.windowTitle(), QStringLiteral("Run Monitor"));
    EXPECT_EQ(preparation(), kIdle);
    EXPECT_EQ(execution(), kIdle);

    // Read from the machine at hand; the cores column and the status line are both expected to
    // show this number.
    const int cores = QThread::idealThreadCount();
    EXPECT_EQ(model("machinesView")->rowCount(), 1);
    // Before the first run the worker cell holds a dash. Once a run begins it holds a process id,
    // which the row keeps after the run has ended.
    EXPECT_EQ(row("machinesView", 0),
              QStringList({QSysInfo::machineHostName(), "—", localEngineDetails(), "Idle",
                           QString::number(cores)})
                  .join(QLatin1Char('|')));
    EXPECT_EQ(model("runPairsView")->rowCount(), 0);
    // The captions of both views go into one list, five from each, so that a single comparison
    // covers names and order alike.
    QStringList headers;
    for (const char* view : {"runPairsView", "machinesView"}) {
        for (int column = 0; column < 5; ++column)
            headers << model(view)->headerData(column, Qt::Horizontal).toString();
    }
    EXPECT_EQ(headers, (QStringList{"Run Plan", "Run Configuration", "Status", "Started", "Elapsed",
                                    "Machine", "Worker", "Details", "Status", "Cores"}));
    EXPECT_EQ(statusText(),
              QStringLiteral("No run in progress · local capacity %1 core(s)").arg(cores));

    EXPECT_FALSE(button("Cancel Run")->isEnabled());
    EXPECT_EQ(button("Cancel Run")->toolTip(),
              QStringLiteral("Available while a run is in progress."));
    EXPECT_TRUE(button("Run Log")->isEnabled());
    EXPECT_EQ(button("Run Log")->toolTip(), QStringLiteral("Show the application log."));
}

TEST_F(RunMonitorDockTest, ARunGoesThroughItsPhasesToCompletion) {
    dock_.beginRun(QStringLiteral("Base"), QStringLiteral("Quarterly"));
    // A local run is shown with this very process as its worker, so the expected cell is the
    // test's own process id.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    EXPECT_EQ(cell("runPairsView", 0, 2), QStringLiteral("Preparing"));
    // The start time depends on the clock, so only its shape of hours, minutes and seconds is
    // checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                    .match(cell("runPairsView", 0, 3))
                    .hasMatch());
    EXPECT_EQ(cell("runPairsView", 0, 4), QStringLiteral("0 s"));
    // The range drops to 0..0 and the format returns to "%p%", so the word Idle is gone from this
    // bar while the execution bar still has it.
    EXPECT_EQ(preparation(), (Bar{0, 0, 0, QStringLiteral("%p%")})); // busy
    EXPECT_EQ(execution(), kIdle);
    EXPECT_EQ(cell("machinesView", 0, 1), pid);
    EXPECT_EQ(cell("machinesView", 0, 3), QStringLiteral("Busy"));
    EXPECT_TRUE(button("Cancel Run")->isEnabled());
    EXPECT_EQ(statusText(), QStringLiteral("Running Base with Quarterly…"));

    // This phase changes the status cell only; the preparation bar stays busy until the phase
    // named "Execution" arrives.
    dock_.setPhase(QStringLiteral("Preparation"));
    EXPECT_EQ(cell("runPairsView", 0, 2), QStringLiteral("Preparation"));
    // Phase names are compared as written.
    dock_.setPhase(QStringLiteral("execution"));
    EXPECT_EQ(preparation(), (Bar{0, 0, 0, QStringLiteral("%p%")}));
    dock_.setPhase(QStringLiteral("Execution"));
    // Entering execution closes the preparation bar and opens the other at zero. No call reports
    // the end of preparation by itself.
    EXPECT_EQ(preparation(), kComplete);
    EXPECT_EQ(execution(), (Bar{0, 100, 0, QStringLiteral("%p%")}));

    dock_.setProgress(420, 1000, QStringLiteral("Term10 × Base, policy 420"));
    // The value is 420 * 100 / 1000 = 42. The counts are written into the format, while %p is left
    // for Qt to fill in.
    EXPECT_EQ(execution(), (Bar{0, 100, 42, QStringLiteral("%p% · 420/1000")}));
    // Checks the text as drawn, after Qt has put the percentage in place of %p.
    EXPECT_EQ(dock_.findChildren<QProgressBar*>().at(1)->text(), QStringLiteral("42% · 420/1000"));
    EXPECT_EQ(cell("machinesView", 0, 2), QStringLiteral("Term10 × Base, policy 420"));
    // While the run goes on, elapsed time is shown in whole seconds.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ s$"))
                    .match(cell("runPairsView", 0, 4))
                    .hasMatch());

    // A phase after execution renames the status but does not touch the execution bar, which is
    // completed only by the end of the run.
    dock_.setPhase(QStringLiteral("Publishing results"));
    EXPECT_EQ(cell("runPairsView", 0, 2), QStringLiteral("Publishing results"));
    EXPECT_EQ(execution().value, 42);

    dock_.endRun(QStringLiteral("Completed"), QStringLiteral("Results: results/Base_1"));
    EXPECT_FALSE(dock_.isRunning());
    EXPECT_EQ(preparation(), kComplete);
    EXPECT_EQ(execution(), kComplete);
    EXPECT_EQ(cell("runPairsView", 0, 2), QStringLiteral("Completed"));
    // The final time has one decimal, such as "0.1 s", unlike the whole seconds shown during the
    // run. The pattern therefore also proves that endRun wrote the cell once more.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d s$"))
                    .match(cell("runPairsView", 0, 4))
                    .hasMatch())
        << cell("runPairsView", 0, 4).toStdString();
    // The status given to endRun returns in the details with a small first letter. The worker
    // keeps its process id although the state is back to Idle.
    EXPECT_EQ(row("machinesView", 0),
              QStringList({QSysInfo::machineHostName(), pid, "Local engine · last run completed",
                           "Idle", QString::number(QThread::idealThreadCount())})
                  .join(QLatin1Char('|')));
    EXPECT_FALSE(button("Cancel Run")->isEnabled());
    EXPECT_EQ(statusText(), QStringLiteral("Results: results/Base_1"));
}

// Progress is already at 54 of 54 when the clock is checked, so the elapsed time has to move on
// without help from further calls.
TEST_F(RunMonitorDockTest, TheElapsedTimeRunsOnUntilTheRunEnds) {
    dock_.beginRun(QStringLiteral("Base"), QStringLiteral("Quarterly"));
    dock_.setPhase(QStringLiteral("Execution"));
    dock_.setProgress(54, 54, QStringLiteral("last pair"));
    dock_.setPhase(QStringLiteral("Writing results"));
    // No progress comes while the results are written; the time shown goes on all the same.
    const QString atLastPair = cell("runPairsView", 0, 4);
    // qWaitFor runs the event loop while it waits, which is what lets a timer in the dock fire. It
    // returns as soon as the text changes; ten seconds is only the limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell("runPairsView", 0, 4) != atLastPair; }, 10000))
        << "still " << atLastPair.toStdString();
    // The leading digit 1 to 9 rules out "0 s", so the change seen above must be an advance to at
    // least one second.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9]\\d* s$"))
                    .match(cell("runPairsView", 0, 4))
                    .hasMatch())
        << cell("runPairsView", 0, 4).toStdString();

    dock_.endRun(QStringLiteral("Completed"), QString());
    const QString atEnd = cell("runPairsView", 0, 4);
    // The wait is longer than a second, so a clock still counting in seconds would have rewritten
    // the cell by the time it is read again.
    QTest::qWait(1500);
    EXPECT_EQ(cell("runPairsView", 0, 4), atEnd) << "the end stops the clock";
}

// One setProgress call and the execution bar expected after it. The counts are 64-bit because a
// case uses 5000000000, which is more than 32 bits can hold.
struct ProgressCase {
    qint64 done, total;
    Bar shown;
};

TEST_F(RunMonitorDockTest, ProgressIsAWholePercentageOfAPositiveTotal) {
    dock_.beginRun(QStringLiteral("Base"), QStringLiteral("Quarterly"));
    dock_.setPhase(QStringLiteral("Execution"));
    // The cases form a sequence on one running dock, so their order matters: an ignored call is
    // expected to show what the case before it left. Shares are cut, not rounded: 2/3 is 66.7 and
    // gives 66, and 5000000000/8000000000 is 62.5 and gives 62. For 7/3 the share would be 233, so
    // the value stays at 95 from the case before, yet the format already shows the new counts.
    const ProgressCase cases[] = {
        {1, 3, {0, 100, 33, QStringLiteral("%p% · 1/3")}},
        {2, 3, {0, 100, 66, QStringLiteral("%p% · 2/3")}},
        // A total of zero or less changes nothing.
        {5, 0, {0, 100, 66, QStringLiteral("%p% · 2/3")}},
        {5, -1, {0, 100, 66, QStringLiteral("%p% · 2/3")}},
        // Counts beyond 32-bit products still divide exactly.
        {2000000000, 2100000000, {0, 100, 95, QStringLiteral("%p% · 2000000000/2100000000")}},
        // A share outside 0 to 100 keeps the value.
        {7, 3, {0, 100, 95, QStringLiteral("%p% · 7/3")}},
        {3, 3, {0, 100, 100, QStringLiteral("%p% · 3/3")}},
        // Runs of more pairs than 32 bits count arrive whole.
        {5000000000, 8000000000, {0, 100, 62, QStringLiteral("%p% · 5000000000/8000000000")}},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << "/" << c.total);
        dock_.setProgress(c.done, c.total, QString());
        EXPECT_EQ(execution(), c.shown);
    }
}

TEST_F(RunMonitorDockTest, CallsOutsideARunAreIgnored) {
    // No run has begun, so none of these three calls may add a row, move a bar or change the
    // details of the local engine.
    dock_.setPhase(QStringLiteral("Execution"));
    dock_.setProgress(1, 3, QStringLiteral("pair"));
    dock_.endRun(QStringLiteral("Completed"), QStringLiteral("Results: x"));
    EXPECT_EQ(preparation(), kIdle);
    EXPECT_EQ(execution(), kIdle);
    EXPECT_EQ(model("runPairsView")->rowCount(), 0);
    EXPECT_EQ(cell("machinesView", 0, 2), localEngineDetails());

    // The second end of one run is ignored too.
    dock_.beginRun(QStringLiteral("Base"), QStringLiteral("Quarterly"));
    dock_.endRun(QStringLiteral("Failed"), QStringLiteral("Run failed — see the log."));
    // The first end counts: neither the status nor the message of this later call may replace what
    // the failure left.
    dock_.endRun(QStringLiteral("Completed"), QStringLiteral("Results: x"));
    EXPECT_EQ(cell("runPairsView", 0, 2), QStringLiteral("Failed"));
    EXPECT_EQ(statusText(), QStringLiteral("Run failed — see the log."));
}

TEST_F(RunMonitorDockTest, AFailedOrCancelledRunLeavesTheBarsWhereItStopped) {
    dock_.beginRun(QStringLiteral("Base"), QStringLiteral("Quarterly"));
    dock_.endRun(QStringLiteral("Failed"), QStringLiteral("Run failed — see the log."));
    // The busy indicator stops, nothing is complete.
    EXPECT_EQ(preparation(), (Bar{0, 100, 0, QStringLiteral("%p%")}));
    EXPECT_EQ(execution(), kIdle);
    EXPECT_EQ(cell("machinesView", 0, 2), QStringLiteral("Local engine · last run failed"));

    // Starts over on the same dock, whose bars still show the failed run. The preparation bar has
    // to turn busy again before Execution can complete it.
    dock_.beginRun(QStringLiteral("Base"), QStringLiteral("Quarterly"));
    dock_.setPhase(QStringLiteral("Execution"));
    dock_.setProgress(1, 4, QString());
    dock_.endRun(QStringLiteral("Cancelled"),
                 QStringLiteral("Run cancelled; no results were written."));
    // Preparation is complete because Execution was reached, while the execution bar stops at 1 *
    // 100 / 4 = 25. Only a run that ends as completed fills it.
    EXPECT_EQ(preparation(), kComplete);
    EXPECT_EQ(execution(), (Bar{0, 100, 25, QStringLiteral("%p% · 1/4")}));
    EXPECT_EQ(cell("runPairsView", 0, 2), QStringLiteral("Cancelled"));
    EXPECT_EQ(cell("machinesView", 0, 2), QStringLiteral("Local engine · last run cancelled"));
    EXPECT_EQ(cell("machinesView", 0, 3), QStringLiteral("Idle"));

    dock_.beginRun(QStringLiteral("Base"), QStringLiteral("Quarterly"));
    dock_.endRun(QStringLiteral("Completed with warnings"), QStringLiteral("Results: x"));
    // Only the first letter of the status is made small, and the rest of a longer status follows
    // unchanged.
    EXPECT_EQ(cell("machinesView", 0, 2),
              QStringLiteral("Local engine · last run completed with warnings"));
}

// Run plan names and the end message read as they are, line breaks kept.
TEST_F(RunMonitorDockTest, TheStatusShowsNamesAndMessagesAsTheyAre) {
    // The plan name holds markup, and a label that took it for rich text would show something
    // other than the name itself.
    dock_.beginRun(test::kBigRedMarkup, QStringLiteral("Quick"));
    EXPECT_EQ(test::shownText(test::freeLabel(dock_)),
              QStringLiteral("Running %1 with Quick…").arg(test::kBigRedMarkup));
    // Combines a bold tag that is never closed with a line break. Rich text would swallow the tag
    // and fold the break into a space, so comparing the whole message catches both.
    const QString message = QStringLiteral("Results: <b>x\nPublishing failed (results folder "
                                           "kept): ") +
                            test::kHeadlineMarkup;
    dock_.endRun(QStringLiteral("Completed with warnings"), message);
    EXPECT_EQ(test::shownText(test::freeLabel(dock_)), message);
}

TEST_F(RunMonitorDockTest, RunsStackNewestFirstAndEarlierRowsNoLongerChange) {
    for (const char* plan : {"First", "Second", "Third"}) {
        dock_.beginRun(QString::fromLatin1(plan), QStringLiteral("Quarterly"));
        dock_.endRun(QStringLiteral("Completed"), QString());
    }
    // The newest run is at row 0, so after three runs the first one is at row 2. The run begun
    // next pushes it down to row 3, where its time must read the same.
    const QString firstElapsed = cell("runPairsView", 2, 4);
    dock_.beginRun(QStringLiteral("Fourth"), QStringLiteral("Quarterly"));
    dock_.setPhase(QStringLiteral("Execution"));
    // Phase and progress go to the newest row only; the three finished rows below have to keep
    // their "Completed".
    dock_.setProgress(1, 2, QString());
    QStringList plans;
    for (int i = 0; i < model("runPairsView")->rowCount(); ++i)
        plans << cell("runPairsView", i, 0) + QLatin1Char('/') + cell("runPairsView", i, 2);
    EXPECT_EQ(plans, (QStringList{"Fourth/Execution", "Third/Completed", "Second/Completed",
                                  "First/Completed"}));
    EXPECT_EQ(cell("runPairsView", 3, 4), firstElapsed);
}

TEST_F(RunMonitorDockTest, GridMachinesStayUntilTheNextRunBegins) {
    dock_.beginRun(QStringLiteral("Stress"), QStringLiteral("Grid"));
    // Lists of unequal length follow the machine list.
    dock_.setGridMachines({"10.0.0.1:7451", "10.0.0.2:7451", "[::1]:7452"}, {"alpha", "beta"},
                          {"pairs 1–500"}, {"Running", "Failed"}, {8, 0});
    // Three machines make three rows although the other lists hold one or two entries. Missing
    // texts stay empty, as in the third row, and a core count that is missing or zero is shown as
    // a dash.
    ASSERT_EQ(model("machinesView")->rowCount(), 3);
    EXPECT_EQ(row("machinesView", 0), QStringLiteral("10.0.0.1:7451|alpha|pairs 1–500|Running|8"));
    EXPECT_EQ(row("machinesView", 1), QStringLiteral("10.0.0.2:7451|beta||Failed|—"));
    EXPECT_EQ(row("machinesView", 2), QStringLiteral("[::1]:7452||||—"));
    // Column 3 is the status. A failed machine gets a red of its own, while a running one has no
    // foreground at all, which leaves the colour to the view.
    const QModelIndex failed = model("machinesView")->index(1, 3);
    EXPECT_EQ(failed.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0xc0, 0x39, 0x2b));
    EXPECT_FALSE(model("machinesView")->index(0, 3).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(model("machinesView")->index(0, 4).data(Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignRight | Qt::AlignVCenter));

    // Progress and the end leave the grid rows alone.
    dock_.setPhase(QStringLiteral("Execution"));
    // In a local run this detail would replace the text in the details column. Here the rows
    // belong to the grid and must come through unchanged, also after the end.
    dock_.setProgress(1, 2, QStringLiteral("pair"));
    dock_.endRun(QStringLiteral("Completed"), QString());
    EXPECT_EQ(row("machinesView", 0), QStringLiteral("10.0.0.1:7451|alpha|pairs 1–500|Running|8"));

    // The next beginRun drops the three grid rows and puts the single row of the local engine
    // back, already busy.
    dock_.beginRun(QStringLiteral("Base"), QStringLiteral("Quarterly"));
    ASSERT_EQ(model("machinesView")->rowCount(), 1);
    EXPECT_EQ(cell("machinesView", 0, 0), QSysInfo::machineHostName());
    EXPECT_EQ(cell("machinesView", 0, 3), QStringLiteral("Busy"));
}

// The details take the width the other columns leave, so a long one is shown whole in a wide
// dock, on one line, while the cores keep only what their numbers need.
TEST_F(RunMonitorDockTest, MachineDetailsTakeTheWidthTheOtherColumnsLeave) {
    const QString detail = QStringLiteral("CS000206 · MarketHistory · 8 of 12 trials · 34 done");
    // The list is set without a run having begun; the rows are shown all the same.
    dock_.setGridMachines({"127.0.0.1:7451", "[::1]:7452"}, {"alpha", "beta"}, {detail, ""},
                          {"Running", "Idle"}, {8, 16});
    auto* table = dock_.findChild<QTableView*>(QStringLiteral("machinesView"));
    // The table view hides its column hint; the item view offers it.
    const QAbstractItemView* view = table;
    // The view must be on the current tab of a window that is really shown, since a hidden view
    // isn't laid out and its section widths would mean nothing.
    dock_.findChild<QTabWidget*>()->setCurrentWidget(table);
    dock_.resize(1200, 400);
    dock_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock_));
    // Lets layout and resize events still in the queue take effect before the widths are read.
    QCoreApplication::processEvents();
    const QHeaderView* header = table->horizontalHeader();
    const int detailsNeed = view->sizeHintForColumn(2);
    // The caption "Cores" can be wider than the numbers below it, so the larger of the two widths
    // is the limit for this column.
    const int coresNeed = std::max(view->sizeHintForColumn(4), header->sectionSizeHint(4));
    // Details may be wider than needed, because they take up the spare room, while cores may not
    // exceed their need. Together the two checks show which column stretches.
    EXPECT_GE(header->sectionSize(2), detailsNeed);
    EXPECT_LE(header->sectionSize(4), coresNeed);
    EXPECT_FALSE(table->wordWrap());
    // The tooltip carries the full detail for a dock too narrow to show it.
    EXPECT_EQ(model("machinesView")->index(0, 2).data(Qt::ToolTipRole).toString(), detail);
}

TEST_F(RunMonitorDockTest, PhaseProgressFollowsThePercentageRule) {
    // A negative percentage gives an idle bar, and zero already shows a percentage, so not begun
    // and begun at zero look different. From 100 upwards the bar is complete, which is why 250
    // shows no error and no odd value.
    const std::pair<int, Bar> cases[] = {
        {-5, kIdle},
        {0, {0, 100, 0, QStringLiteral("%p%")}},
        {99, {0, 100, 99, QStringLiteral("%p%")}},
        {100, kComplete},
        {250, kComplete},
    };
    for (const auto& [percent, shown] : cases) {
        SCOPED_TRACE(percent);
        // No run has begun here: unlike setPhase and setProgress, this call takes effect outside a
        // run. Both arguments are the same, so each bar goes through the same rule.
        dock_.setPhaseProgress(percent, percent);
        EXPECT_EQ(preparation(), shown);
        EXPECT_EQ(execution(), shown);
    }
}

// A cancel is answered where it was asked, at once: the button is disabled and the status says
// whether the run will stop, or is past stopping since every pair has been computed.
TEST_F(RunMonitorDockTest, ACancelIsAnsweredAtOnceAndOnlyOnce) {
    const QString stopping = QStringLiteral("Cancelling: the run stops before its next pair…");
    const QString late = QStringLiteral("Too late to cancel: every pair has been computed, and "
                                        "the results are being written.");
    // Each case brings a fresh run to one point and names the answer expected there. The border
    // lies where done reaches total: at 53 of 54 a pair is left to stop before, at 54 of 54 there
    // is none. The writing and publishing phases count as too late even though no progress was
    // reported.
    const struct {
        const char* reached;
        std::function<void(RunMonitorDock&)> reach;
        QString status;
    } cases[] = {
        {"preparation", [](RunMonitorDock&) {}, stopping},
        {"53 of 54 pairs",
         [](RunMonitorDock& dock) {
             dock.setPhase(QStringLiteral("Execution"));
             dock.setProgress(53, 54, QStringLiteral("pair 54"));
         },
         stopping},
        {"54 of 54 pairs",
         [](RunMonitorDock& dock) {
             dock.setPhase(QStringLiteral("Execution"));
             dock.setProgress(54, 54, QStringLiteral("pair 54"));
         },
         late},
        {"writing", [](RunMonitorDock& dock) { dock.setPhase(QStringLiteral("Writing results")); },
         late},
        {"publishing",
         [](RunMonitorDock& dock) { dock.setPhase(QStringLiteral("Publishing results")); }, late},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reached);
        dock_.beginRun(QStringLiteral("Base"), QStringLiteral("Quarterly"));
        c.reach(dock_);
        // A new spy for each case starts its count at zero.
        QSignalSpy cancel(&dock_, &RunMonitorDock::cancelRequested);
        // Clicking a disabled button does nothing, so the count of one also proves that beginRun
        // enabled the button again after the case before.
        button("Cancel Run")->click();
        // The signal goes out in the late cases too; only the status text differs.
        EXPECT_EQ(cancel.count(), 1);
        EXPECT_FALSE(button("Cancel Run")->isEnabled());
        EXPECT_TRUE(dock_.isCancelRequested());
        EXPECT_EQ(statusText(), c.status);
        // The button can no longer be clicked, so the repeated request is made by a direct call.
        // It must not send the signal a second time.
        dock_.requestCancel();
        EXPECT_EQ(cancel.count(), 1);
        // The end message replaces the answer to the cancel, whichever of the two it was.
        dock_.endRun(QStringLiteral("Cancelled"), QStringLiteral("Run cancelled."));
        EXPECT_EQ(statusText(), QStringLiteral("Run cancelled."));
    }
    // Outside a run there is nothing to cancel.
    QSignalSpy cancel(&dock_, &RunMonitorDock::cancelRequested);
    dock_.requestCancel();
    EXPECT_EQ(cancel.count(), 0);
}

TEST_F(RunMonitorDockTest, TheButtonsAskForCancelAndForTheLog) {
    QSignalSpy cancel(&dock_, &RunMonitorDock::cancelRequested);
    QSignalSpy log(&dock_, &RunMonitorDock::runLogRequested);
    // The log is asked for before any run has begun, because this button does not depend on one.
    button("Run Log")->click();
    dock_.beginRun(QStringLiteral("Base"), QStringLiteral("Quarterly"));
    button("Cancel Run")->click();
    EXPECT_EQ(cancel.count(), 1);
    EXPECT_EQ(log.count(), 1);
}

} // namespace
} // namespace kivo::studio
