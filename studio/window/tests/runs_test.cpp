// Study and pipeline runs started from the window, and the run bar's lists, on a copy of the
// example project.
#include "studio/editors/document_editor.h"
#include "studio/project_session.h"
#include "studio/run_controller.h"
#include "studio/testing/category_log.h"
#include "studio/testing/shown_text.h"
#include "studio/window/tests/support/command_fixture.h"
#include "studio/window/tests/support/window_test.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace kivo::studio::test {
namespace {

constexpr int kRunWaitMs = 240000;

class RunsTest : public CommandTest {
protected:
    RunsTest() : CommandTest(kivo::test::exampleProjectSource()) {}

    void SetUp() override { openCopy(); }

    // Starts the pipeline and waits for its end; the arguments of pipelineFinished.
    QList<QVariant> runPipeline(const QString& name) {
        QSignalSpy finished(window_.get(), &MainWindow::pipelineFinished);
        EXPECT_TRUE(window_->startPipeline(name));
        EXPECT_TRUE(window_->isPipelineRunning());
        EXPECT_TRUE(finished.wait(kRunWaitMs));
        EXPECT_FALSE(window_->isPipelineRunning());
        return finished.isEmpty() ? QList<QVariant>() : finished.first();
    }

    QString statusMessage() const { return window_->statusBar()->currentMessage(); }

    // Gives the pipeline a first step that would run for hours, so whatever ends its process
    // always comes while it runs, however fast the machine.
    void makePipelineEndless() {
        prependStep({{"type", "sql"},
                     {"sql", "SELECT * FROM input WHERE (SELECT sum(hash(i)) FROM "
                             "range(1000000000000) t(i)) IS NOT NULL"}});
    }

    // Makes `step` the pipeline's first step.
    void prependStep(const QJsonObject& step) {
        QJsonObject pipeline = project_.readJson("data/pipelines/AdminToModelPoints.pipeline.json");
        QJsonArray steps = pipeline.value("steps").toArray();
        steps.prepend(step);
        pipeline.insert("steps", steps);
        project_.writeJson("data/pipelines/AdminToModelPoints.pipeline.json", pipeline);
    }

    // Runs the pipeline, which is to fail, and answers the error box it shows; the box.
    MessageBoxAnswer failedPipelineBox() {
        QSignalSpy finished(window_.get(), &MainWindow::pipelineFinished);
        const MessageBoxAnswer box =
            errorBoxOf([this] { EXPECT_TRUE(window_->startPipeline("AdminToModelPoints")); });
        EXPECT_TRUE(finished.count() > 0 || finished.wait(kRunWaitMs));
        EXPECT_EQ(box.title, "Pipeline Failed");
        return box;
    }

    void waitForStudy() {
        RunController* controller = window_->runController();
        ASSERT_TRUE(waitUntil([controller] { return !controller->isRunning(); }, kRunWaitMs));
    }

    // Shows the window's prompts while `start` starts a run that fails; the error box it showed.
    MessageBoxAnswer errorBoxOf(const std::function<void()>& start) {
        window_->setDialogPolicy(MainWindow::DialogPolicy::Ask);
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        start();
        EXPECT_TRUE(waitUntil([&answerer] { return answerer.answer().shown > 0; }, kRunWaitMs))
            << "No error box was shown.";
        window_->setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
        return answerer.answer();
    }
};

TEST_F(RunsTest, PipelineWritesItsOutputAndShowsTheReport) {
    CategoryLog log("kivo.studio");
    const QList<QVariant> end = runPipeline("AdminToModelPoints");
    ASSERT_EQ(end.size(), 2);
    EXPECT_TRUE(end.at(0).toBool());
    const QString reportFile = end.at(1).toString();
    EXPECT_TRUE(reportFile.startsWith(project_.path("results/pipelines/AdminToModelPoints_")));
    EXPECT_TRUE(reportFile.endsWith("/control_report.json"));
    EXPECT_TRUE(QFileInfo::exists(reportFile));
    EXPECT_TRUE(QFileInfo::exists(project_.path("data/modelpoints/admin_term.csv")));
    ASSERT_NE(window_->currentEditor(), nullptr);
    EXPECT_EQ(window_->currentEditor()->filePath(), reportFile);
    EXPECT_EQ(statusMessage(), "Pipeline AdminToModelPoints: output written");
    const QStringList lines = log.lines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), "Pipeline started: AdminToModelPoints");
    EXPECT_TRUE(lines.contains("Pipeline AdminToModelPoints - Wrote 5 model point(s) to "
                               "data/modelpoints/admin_term.csv. Excluded 1, rejected 2; "
                               "reconciled."))
        << lines.join('\n').toStdString();
}

TEST_F(RunsTest, PipelineWhoseControlsFailStillEndsWithItsReport) {
    QJsonObject pipeline = project_.readJson("data/pipelines/AdminToModelPoints.pipeline.json");
    QJsonObject controls = pipeline.value("controls").toObject();
    controls.insert("onRejected", "fail");
    pipeline.insert("controls", controls);
    project_.writeJson("data/pipelines/AdminToModelPoints.pipeline.json", pipeline);

    const QList<QVariant> end = runPipeline("AdminToModelPoints");
    ASSERT_EQ(end.size(), 2);
    EXPECT_TRUE(end.at(0).toBool());
    EXPECT_TRUE(QFileInfo::exists(end.at(1).toString()));
    EXPECT_FALSE(QFileInfo::exists(project_.path("data/modelpoints/admin_term.csv")));
    EXPECT_EQ(statusMessage(),
              "Pipeline AdminToModelPoints: output NOT written \u2014 see the report");
}

TEST_F(RunsTest, FailedPipelineReportsNoFile) {
    CategoryLog log("kivo.studio");
    const QList<QVariant> end = runPipeline("NoSuchPipeline");
    ASSERT_EQ(end.size(), 2);
    EXPECT_FALSE(end.at(0).toBool());
    EXPECT_EQ(end.at(1).toString(), "");
    EXPECT_EQ(statusMessage(), "Pipeline NoSuchPipeline failed");
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.at(1).startsWith("Pipeline failed: ")) << lines.at(1).toStdString();
    // The error box logs its title and the same text.
    EXPECT_EQ(lines.at(2), "Pipeline Failed \u2014 " + lines.at(1).mid(17));
}

TEST_F(RunsTest, PipelineWhoseProcessIsKilledFailsAndWritesNothing) {
    makePipelineEndless();
    CategoryLog log("kivo.studio");
    qputenv("KIVO_TEST_PIPELINE_RUNNER_RAISE", "9 500");
    const QList<QVariant> end = runPipeline("AdminToModelPoints");
    qunsetenv("KIVO_TEST_PIPELINE_RUNNER_RAISE");
    ASSERT_EQ(end.size(), 2);
    EXPECT_FALSE(end.at(0).toBool());
    EXPECT_EQ(end.at(1).toString(), "");
    EXPECT_EQ(statusMessage(), "Pipeline AdminToModelPoints failed");
    EXPECT_TRUE(log.lines().contains("Pipeline failed: The pipeline's process was ended by "
                                     "signal 9 (Killed); nothing was written."))
        << log.lines().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(project_.path("results/pipelines")));
    EXPECT_FALSE(QFileInfo::exists(project_.path("data/modelpoints/admin_term.csv")));
}

// A pipeline runs on when its project is closed. Its end opens its report, and rescans, only
// when its project is the one open by then; otherwise the log alone says where the report is.
TEST_F(RunsTest, APipelineWhoseProjectIsClosedOpensItsReportOnlyInThatProject) {
    const kivo::test::FixtureProject other;
    const struct {
        const char* name;
        QString next; // the project opened after the pipeline's was closed
        bool opensReport;
    } cases[] = {
        {"no project", QString(), false},
        {"another project", other.root(), false},
        {"its project again", project_.root(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(window_->openProject(project_.root()), "");
        CategoryLog log("kivo.studio");
        QSignalSpy finished(window_.get(), &MainWindow::pipelineFinished);
        ASSERT_TRUE(window_->startPipeline("AdminToModelPoints"));
        // Its end is handled only from the event loop, so however fast it is the project
        // changes first.
        ASSERT_TRUE(window_->closeProject());
        QSignalSpy scans(window_->projectSession(), &ProjectSession::scanStarted);
        if (!c.next.isEmpty()) {
            ASSERT_EQ(window_->openProject(c.next), "");
        }
        ASSERT_TRUE(finished.wait(kRunWaitMs));
        const QString reportFile = finished.first().at(1).toString();
        EXPECT_TRUE(reportFile.startsWith(project_.path("results/pipelines/")));
        EXPECT_TRUE(QFileInfo::exists(reportFile));
        EXPECT_TRUE(log.lines().contains(
            "Pipeline AdminToModelPoints - Wrote 5 model point(s) to "
            "data/modelpoints/admin_term.csv. Excluded 1, rejected 2; reconciled."))
            << log.lines().join('\n').toStdString();
        const QString reportLine = "Report of pipeline AdminToModelPoints whose project is "
                                   "closed: " +
                                   QDir::toNativeSeparators(reportFile);
        EXPECT_EQ(log.lines().contains(reportLine), !c.opensReport)
            << log.lines().join('\n').toStdString();
        if (c.opensReport) {
            ASSERT_EQ(window_->openEditors().size(), 1);
            EXPECT_EQ(window_->currentEditor()->filePath(), reportFile);
        } else {
            EXPECT_EQ(window_->openEditors().size(), 0);
            // A rescan asked for at the end (300 ms later) starts, or waits for the scan that
            // runs, before a longer timer started afterwards fires; the scans started by then
            // have all ended once as many have finished.
            QTimer later;
            later.setSingleShot(true);
            later.setTimerType(Qt::PreciseTimer);
            QSignalSpy fired(&later, &QTimer::timeout);
            later.start(500);
            ASSERT_TRUE(fired.wait(kRunWaitMs));
            ProjectSession* session = window_->projectSession();
            ASSERT_TRUE(waitUntil([&] { return session->completedScans() >= scans.count(); }));
            EXPECT_EQ(scans.count(), c.next.isEmpty() ? 0 : 1) << "the open project was rescanned";
        }
        window_->closeAllEditors();
        project_.remove("data/modelpoints/admin_term.csv");
    }
}

// A scenario named with markup is quoted by the run's error, which the box shows as it is.
TEST_F(RunsTest, RunFailedBoxShowsTheNameItQuotesAsPlainText) {
    QJsonObject plan = project_.readJson("runs/Valuation.runplan.json");
    plan.insert("scenarios", QJsonArray{kBigRedMarkup});
    project_.writeJson("runs/Valuation.runplan.json", plan);
    const MessageBoxAnswer box =
        errorBoxOf([this] { EXPECT_TRUE(window_->startRun("Valuation", "Quick")); });
    waitForStudy();
    EXPECT_EQ(box.title, "Run Failed");
    EXPECT_TRUE(box.text.contains(kBigRedMarkup)) << box.text.toStdString();
    EXPECT_EQ(box.shownText, box.text);
}

// A cell that DuckDB cannot convert is quoted by its error, which the box shows as it is.
TEST_F(RunsTest, PipelineFailedBoxShowsTheCellItQuotesAsPlainText) {
    project_.write("data/extracts/admin_extract.csv",
                   project_.read("data/extracts/admin_extract.csv") + "AD9999,101,40," +
                       kHeadlineMarkup.toUtf8() + ",N,100000,100.00,1\n");
    prependStep({{"type", "derive"},
                 {"columns", QJsonObject{{"SEX_CODE", "CASE WHEN length(SEX) = 1 THEN 0 "
                                                      "ELSE CAST(SEX AS INTEGER) END"}}}});
    const MessageBoxAnswer box = failedPipelineBox();
    EXPECT_TRUE(box.text.contains(kHeadlineMarkup)) << box.text.toStdString();
    EXPECT_EQ(box.shownText, box.text);
}

// An error quoting a value of 100,000 lines gives a box that fits the screen with its button
// reachable: it shows the start of the error and holds more of it in its details.
TEST_F(RunsTest, PipelineFailedBoxOfAHugeErrorStaysWithinTheScreen) {
    prependStep({{"type", "derive"},
                 {"columns",
                  QJsonObject{{"SEX_CODE", "CAST(repeat('a' || chr(10), 100000) AS INTEGER)"}}}});
    const MessageBoxAnswer box = failedPipelineBox();
    EXPECT_TRUE(box.shownText.contains("[lines left out: ")) << box.shownText.toStdString();
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_LE(box.size.width(), screen.width());
    EXPECT_LE(box.size.height(), screen.height());
    ASSERT_FALSE(box.buttonRects.isEmpty());
    for (const QRect& button : box.buttonRects)
        EXPECT_TRUE(QRect(QPoint(), box.size).contains(button)) << "a button out of reach";
}

// A control report whose outcome quotes a long value, or one of many lines, opens without
// making the window larger than the screen.
TEST_F(RunsTest, AReportOfALongOutcomeKeepsTheWindowWithinTheScreen) {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    const struct {
        const char* folder;
        QString outcome;
    } cases[] = {
        {"Long_1", "Not written: SEX " + QString(9000, 'Z') + " is not a sex code."},
        {"Lines_1", "Not written: SEX " + QString("a\n").repeated(3000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString report = QString("results/pipelines/%1/control_report.json").arg(c.folder);
        project_.writeJson(report, {{"kind", "pipelineControlReport"}, {"outcome", c.outcome}});
        window_->openFile(project_.path(report));
        ASSERT_EQ(window_->openEditors().size(), 1);
        QApplication::processEvents();
        EXPECT_LE(window_->minimumSizeHint().width(), screen.width());
        EXPECT_LE(window_->minimumSizeHint().height(), screen.height());
        EXPECT_LE(window_->width(), screen.width());
        EXPECT_LE(window_->height(), screen.height());
        window_->closeAllEditors();
    }
}

// The ids of the running processes whose command line holds `text`.
QList<qint64> processesWith(const QString& text) {
    QList<qint64> ids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile commandLine("/proc/" + entry + "/cmdline");
        if (entry.toLongLong() > 0 && commandLine.open(QIODevice::ReadOnly) &&
            commandLine.readAll().contains(QFile::encodeName(text)))
            ids.append(entry.toLongLong());
    }
    return ids;
}

TEST_F(RunsTest, ClosingTheWindowEndsARunningPipelineAfterTheStudysQuestion) {
    makePipelineEndless();
    ASSERT_TRUE(window_->startPipeline("AdminToModelPoints"));
    const QString root = project_.root();
    ASSERT_TRUE(waitUntil([&root] { return !processesWith(root).isEmpty(); }, kRunWaitMs))
        << "the pipeline's process did not start";

    // Under DeclineAll the question is answered no: the window and the run stay.
    EXPECT_FALSE(window_->close());
    EXPECT_TRUE(window_->isPipelineRunning());

    CategoryLog log("kivo.studio");
    window_->setDialogPolicy(MainWindow::DialogPolicy::AcceptAll);
    EXPECT_TRUE(window_->close());
    EXPECT_FALSE(window_->isPipelineRunning());
    EXPECT_EQ(processesWith(root), QList<qint64>());
    EXPECT_FALSE(QFileInfo::exists(project_.path("results/pipelines")));
    EXPECT_EQ(log.lines(), QStringList{"Pipeline stopped: AdminToModelPoints"});
}

// Follows the window's questions from a timer while it lives: every wording shown, in order, as
// "title: text"; clicks `button` once `text` is asked, and afterwards counts the ticks that come
// while the window still has a run or pipeline to stop, keeping the status shown then. A
// question left open for longer than a run may take is closed, as a failure.
class QuestionWatch {
public:
    QuestionWatch(MainWindow* window, QString text, QString button)
        : window_(window), text_(std::move(text)), button_(std::move(button)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] { tick(); });
        poll_.start(10);
    }

    QStringList asked;
    int ticksWhileStopping = 0;
    QString stoppingStatus;

private:
    void tick() {
        if (answered_) {
            if (window_->isPipelineRunning() || window_->runController()->isRunning()) {
                ++ticksWhileStopping;
                stoppingStatus = window_->statusBar()->currentMessage();
            }
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        const QString wording = box->windowTitle() + ": " + box->text();
        if (asked.isEmpty() || asked.last() != wording) {
            asked << wording;
            sinceAsked_.start();
        }
        if (box->text() == text_) {
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == button_) {
                    answered_ = true;
                    button->click();
                    return;
                }
            }
        }
        if (sinceAsked_.elapsed() > kRunWaitMs) {
            ADD_FAILURE() << "the question stayed open: " << wording.toStdString();
            box->reject();
        }
    }

    MainWindow* window_;
    QString text_;
    QString button_;
    bool answered_ = false;
    QElapsedTimer sinceAsked_;
    QTimer poll_;
};

// The question names the pipeline; once it is answered, the window goes on taking events (it
// paints) and says what it stops until the pipeline's process has ended.
TEST_F(RunsTest, ClosingWhileAPipelineRunsNamesItAndPaintsWhileItStops) {
    makePipelineEndless();
    window_->setDialogPolicy(MainWindow::DialogPolicy::Ask);
    ASSERT_TRUE(window_->startPipeline("AdminToModelPoints"));
    const QString root = project_.root();
    ASSERT_TRUE(waitUntil([&root] { return !processesWith(root).isEmpty(); }, kRunWaitMs))
        << "the pipeline's process did not start";
    QuestionWatch watch(window_.get(), "The pipeline AdminToModelPoints is running. Stop it?",
                        "Stop Pipeline");
    EXPECT_TRUE(window_->close());
    EXPECT_EQ(watch.asked, QStringList{"Pipeline in Progress: The pipeline AdminToModelPoints is "
                                       "running. Stop it?"});
    EXPECT_GT(watch.ticksWhileStopping, 0) << "the window took no events while it stopped";
    EXPECT_EQ(watch.stoppingStatus, "Stopping the pipeline AdminToModelPoints\u2026");
    EXPECT_FALSE(window_->isPipelineRunning());
    EXPECT_EQ(processesWith(root), QList<qint64>());
}

// A pipeline that ends while the question is open leaves nothing to ask about: the question
// closes by itself and the window with it.
TEST_F(RunsTest, TheQuestionClosesWhenThePipelineEnds) {
    window_->setDialogPolicy(MainWindow::DialogPolicy::Ask);
    ASSERT_TRUE(window_->startPipeline("AdminToModelPoints"));
    // Its end is handled only from the event loop, so the question is asked however fast it is.
    QuestionWatch watch(window_.get(), "", "");
    EXPECT_TRUE(window_->close());
    EXPECT_EQ(watch.asked, QStringList{"Pipeline in Progress: The pipeline AdminToModelPoints is "
                                       "running. Stop it?"});
    EXPECT_FALSE(window_->isPipelineRunning());
}

// The study ends while the question about it and a pipeline is open: the question stays, asking
// about the pipeline alone, and its answer stops the pipeline.
TEST_F(RunsTest, TheQuestionStaysForAPipelineThatRunsOnAfterTheStudyEnded) {
    makePipelineEndless();
    window_->setDialogPolicy(MainWindow::DialogPolicy::Ask);
    ASSERT_TRUE(window_->startPipeline("AdminToModelPoints"));
    ASSERT_TRUE(window_->startRun("Valuation", "Quick"));
    // Cancelled before its first pair, the study ends soon, but only from the event loop.
    window_->runController()->cancel();
    QuestionWatch watch(window_.get(), "The pipeline AdminToModelPoints is running. Stop it?",
                        "Stop Pipeline");
    EXPECT_TRUE(window_->close());
    EXPECT_EQ(watch.asked,
              (QStringList{"Runs in Progress: A run is in progress and the pipeline "
                           "AdminToModelPoints is running. Stop both?",
                           "Pipeline in Progress: The pipeline AdminToModelPoints is running. "
                           "Stop it?"}));
    EXPECT_FALSE(window_->runController()->isRunning());
    EXPECT_FALSE(window_->isPipelineRunning());
    EXPECT_EQ(processesWith(project_.root()), QList<qint64>());
}

// Closing stops a study and a pipeline together and waits for both, whichever ends first: the
// window never closes while one of them is still stopping.
TEST_F(RunsTest, ClosingWaitsUntilTheStudyAndThePipelineHaveBothStopped) {
    makePipelineEndless();
    QJsonObject config = project_.readJson("runs/Quick.runconfig.json");
    config.insert("trials", 200000); // runs until cancelled
    project_.writeJson("runs/Quick.runconfig.json", config);
    ASSERT_TRUE(window_->startPipeline("AdminToModelPoints"));
    ASSERT_TRUE(window_->startRun("Valuation", "Quick"));
    const QString root = project_.root();
    ASSERT_TRUE(waitUntil([&root] { return !processesWith(root).isEmpty(); }, kRunWaitMs))
        << "the pipeline's process did not start";
    window_->setDialogPolicy(MainWindow::DialogPolicy::AcceptAll);
    EXPECT_TRUE(window_->close());
    EXPECT_FALSE(window_->runController()->isRunning());
    EXPECT_FALSE(window_->isPipelineRunning());
    EXPECT_EQ(processesWith(root), QList<qint64>());
}

TEST_F(RunsTest, OnePipelineAtATimeBesideAStudy) {
    QSignalSpy finished(window_.get(), &MainWindow::pipelineFinished);
    ASSERT_TRUE(window_->startPipeline("AdminToModelPoints"));
    const QString status = statusMessage();
    EXPECT_EQ(status, "Running pipeline AdminToModelPoints\u2026");
    EXPECT_FALSE(window_->startPipeline("AdminToModelPoints"));
    EXPECT_EQ(statusMessage(), status);
    // A study starts while the pipeline runs; a second study does not.
    EXPECT_TRUE(window_->startRun("Valuation", "Quick"));
    EXPECT_FALSE(window_->startRun("Valuation", "Quick"));
    EXPECT_TRUE(finished.wait(kRunWaitMs));
    waitForStudy();
}

TEST_F(RunsTest, RunStudyWhileARunIsGoingSaysSo) {
    ASSERT_TRUE(window_->startRun("Valuation", "Quick"));
    CategoryLog log("kivo.studio");
    window_->runInteractive("Valuation");
    EXPECT_EQ(log.lines(), QStringList{"Run Study \u2014 A run is already in progress."});
    waitForStudy();
}

TEST_F(RunsTest, NothingStartsWithoutAProject) {
    ASSERT_TRUE(window_->closeProject());
    EXPECT_FALSE(window_->startRun("Valuation", "Quick"));
    EXPECT_FALSE(window_->startPipeline("AdminToModelPoints"));
    EXPECT_FALSE(window_->isPipelineRunning());
}

TEST_F(RunsTest, RunBarListsEveryPlanAndConfigurationKeepingTheSelection) {
    auto* plans = window_->findChild<QComboBox*>("runPlanCombo");
    auto* configs = window_->findChild<QComboBox*>("runConfigCombo");
    ASSERT_NE(plans, nullptr);
    ASSERT_NE(configs, nullptr);
    QJsonObject plan = project_.readJson("runs/Valuation.runplan.json");
    plan.insert("name", "annual");
    project_.writeJson("runs/annual.runplan.json", plan);
    plan.insert("name", "Valuation");
    project_.writeJson("runs/more/Valuation.runplan.json", plan);
    const int scans = window_->projectSession()->completedScans();
    window_->projectSession()->requestRescan();
    ASSERT_TRUE(waitForRescan(scans));

    window_->refreshRunCombos();
    const auto texts = [](QComboBox* box) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items.append(box->itemText(i));
        return items;
    };
    EXPECT_EQ(texts(plans), (QStringList{"annual", "Valuation", "Valuation"}));
    EXPECT_EQ(texts(configs), QStringList{"Quick"});

    plans->setCurrentIndex(1);
    QSignalSpy changes(plans, &QComboBox::currentIndexChanged);
    window_->refreshRunCombos();
    EXPECT_EQ(plans->currentText(), "Valuation");
    EXPECT_EQ(changes.count(), 0);

    project_.remove("runs/Valuation.runplan.json");
    project_.remove("runs/more/Valuation.runplan.json");
    const int later = window_->projectSession()->completedScans();
    window_->projectSession()->requestRescan();
    ASSERT_TRUE(waitForRescan(later));
    window_->refreshRunCombos();
    EXPECT_EQ(texts(plans), QStringList{"annual"});
    EXPECT_EQ(plans->currentText(), "annual");
}

} // namespace
} // namespace kivo::studio::test
