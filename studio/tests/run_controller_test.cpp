/*
 * Runs whole studies through a RunController and checks what it reports and what it leaves on
 * disk. start() returns at once and the run goes on in the background; phases, progress and the
 * end arrive as signals, which a RunRecord collects while the test processes events. An accepted
 * run ends in either finished or failed, and a cancelled run counts as finished. The tests change
 * the run configuration on disk before they start, then compare the record, the log and the
 * results folder, for local, PostgreSQL and grid runs.
 */
#include "studio/run_controller.h"

#include "analysis/adequacy_study.h"
#include "analysis/study_inputs.h"
#include "analysis/tests/support/fixture_project.h"
#include "grid/tests/shared/study_comparison.h"
#include "grid/tests/shared/tessaro_process.h"
#include "storage/chunk_files.h"
#include "storage/chunk_reader.h"
#include "storage/tests/support/postgres_server.h"
#include "studio/testing/category_log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace kivo::studio {
namespace {

using kivo::test::FixtureProject;

const QString kRunPlan = QStringLiteral("QuarterlyValuation");
const QString kRunConfig = QStringLiteral("Standard");
const QString kRunConfigFile = QStringLiteral("runs/Standard.runconfig.json");
// The limit for a whole run, not for a single phase; it only decides how long a hanging run holds
// the test.
constexpr int kRunWaitMs = 120000;

// Everything a controller reported, in order.
struct RunRecord {
    QStringList phases;
    QList<std::tuple<qint64, qint64, QString>> progress;
    // Counts finished and failed alike, so a waiting test needs to watch just this number.
    int ends = 0;
    QString resultsFolder;
    bool cancelled = false;
    QString warning;
    QString error;

    // The slots keep this record's address, so it must not move while connected. Assigning an
    // empty record clears the values and leaves the connections in place, which is how tests
    // prepare for another run. Destroying the context object ends the connections.
    void follow(RunController& controller, QObject& context) {
        QObject::connect(&controller, &RunController::phaseChanged, &context,
                         [this](const QString& phase) { phases.append(phase); });
        QObject::connect(&controller, &RunController::progress, &context,
                         [this](qint64 done, qint64 total, const QString& activity) {
                             progress.append({done, total, activity});
                         });
        QObject::connect(&controller, &RunController::finished, &context,
                         [this](const QString& folder, bool wasCancelled, const QString& text) {
                             ++ends;
                             resultsFolder = folder;
                             cancelled = wasCancelled;
                             warning = text;
                         });
        // Sets the error only; the folder, the warning and the cancelled flag keep their values
        // from an earlier run unless the record was cleared.
        QObject::connect(&controller, &RunController::failed, &context,
                         [this](const QString& text) {
                             ++ends;
                             error = text;
                         });
    }
};

class RunControllerTest : public ::testing::Test {
protected:
    void SetUp() override { record_.follow(controller_, context_); }

    // Starts the fixture study and waits for its end.
    void run() {
        // A failed ASSERT in here or in waitForEnd() leaves only that function, so the calling
        // test goes on and its own checks must look at the record.
        forgetEarlierResults();
        ASSERT_TRUE(controller_.start(project_.root(), kRunPlan, kRunConfig));
        waitForEnd();
    }

    // Run ids are stamped to the second, so a quick second run would meet the first one's folder.
    void forgetEarlierResults() {
        // Hidden entries are not listed without QDir::Hidden, so .staging stays as it is. Before
        // the first run there is no results folder, and the list is empty.
        const QDir results(project_.path("results"));
        for (const QString& name : results.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(results.filePath(name)).removeRecursively();
    }

    void waitForEnd() {
        // Waits for one more end than there were at the call, so the record need not be cleared
        // first. An end that was already delivered does not count.
        const int before = record_.ends;
        QDeadlineTimer deadline(kRunWaitMs);
        // Signals from the run reach the record while events are processed here, so a plain sleep
        // would wait in vain. The loop stops at the first new end, even if a slot has started
        // another run by then.
        while (record_.ends == before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_GT(record_.ends, before) << "the run did not end";
    }

    // Replaces the value of one key as a whole and keeps the other keys: a new "results" object
    // drops all settings of the old one. Call it before start() if the run is to use the change.
    void changeRunConfig(const QString& key, const QJsonValue& value) {
        QJsonObject config = project_.readJson(kRunConfigFile);
        config[key] = value;
        project_.writeJson(kRunConfigFile, config);
    }

    // Enough trials that a cancel from the GUI thread arrives long before the computation ends.
    void makeTheStudySlow() { changeRunConfig("trials", 100000); }

    // Works out the expected number of pairs from the same inputs as the run. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value; -1 then matches no real
    // count.
    qint64 pairCount() const {
        const auto inputs = analysis::resolveStudyInputs(project_.root(), kRunPlan, kRunConfig);
        EXPECT_TRUE(inputs.ok()) << inputs.error.toStdString();
        return inputs.ok() ? analysis::AdequacyStudy::pairCount(*inputs) : -1;
    }

    // Hidden files are listed too, so nothing left behind goes unnoticed. A staging folder that
    // does not exist also gives an empty list.
    QStringList stagingEntries() const {
        return QDir(project_.path("results/.staging"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Members are destroyed from the last to the first, so the controller is gone before the
    // project whose files its run uses.
    FixtureProject project_;
    QObject context_;
    RunController controller_;
    RunRecord record_;
};

// In the order in which a full run reports them. The first two, mid(0, 2), are all that a run
// shows when it is cancelled or fails while computing.
const QStringList kAllPhases{"Preparation", "Execution", "Writing results", "Publishing results"};

TEST_F(RunControllerTest, ALocalRunWritesItsResultsFolderWithItsChunksAndParquetTables) {
    test::CategoryLog log("kivo.run");
    QSignalSpy started(&controller_, &RunController::started);
    run();

    EXPECT_EQ(started.count(), 1);
    // value(0) gives an empty list when no signal came, so the check fails instead of reading past
    // the end.
    EXPECT_EQ(started.value(0), (QVariantList{kRunPlan, kRunConfig}));
    ASSERT_EQ(record_.error, QString());
    EXPECT_FALSE(record_.cancelled);
    EXPECT_EQ(record_.warning, QString());
    EXPECT_EQ(record_.phases, kAllPhases);
    EXPECT_FALSE(controller_.isRunning());

    const qint64 pairs = pairCount();
    ASSERT_FALSE(record_.progress.isEmpty());
    // The last report must have both done and total at the full number of pairs.
    EXPECT_EQ(std::get<0>(record_.progress.last()), pairs);
    EXPECT_EQ(std::get<1>(record_.progress.last()), pairs);

    const QDir results(record_.resultsFolder);
    EXPECT_TRUE(results.exists("summary.json"));
    EXPECT_EQ(QDir(results.filePath("parquet")).entryList({"*.parquet"}, QDir::Files).size(), 6);
    const auto inputs = analysis::resolveStudyInputs(project_.root(), kRunPlan, kRunConfig);
    ASSERT_TRUE(inputs.ok()) << inputs.error.toStdString();
    // A local run puts the pairs from 0 to the last into a single chunk, so one read covers the
    // whole study.
    const auto chunk =
        storage::readChunk(storage::chunkFilesFor(results.filePath("chunks"), 0, pairs), 0, pairs,
                           storage::ChunkShape::of(*inputs));
    ASSERT_TRUE(chunk.ok()) << chunk.error.toStdString();
    EXPECT_EQ(chunk->rows.size(), pairs);
    EXPECT_FALSE(QDir(project_.path("results/.staging")).exists())
        << "an emptied staging area is removed";

    const QStringList lines = log.lines();
    // Guards the three lines read by index below. The line about the Parquet tables comes after
    // the one that reports the run as finished.
    ASSERT_GE(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "Run started: QuarterlyValuation with Standard");
    EXPECT_EQ(lines[1], "Run finished: " + record_.resultsFolder);
    EXPECT_TRUE(lines[2].startsWith("Wrote 6 Parquet tables")) << lines[2].toStdString();
}

TEST_F(RunControllerTest, ARunThatKeepsNoChunksNeverStages) {
    changeRunConfig("results", QJsonObject{{"destination", "parquet"}, {"chunks", false}});
    run();
    ASSERT_EQ(record_.error, QString());
    EXPECT_FALSE(QDir(project_.path("results/.staging")).exists());
    EXPECT_FALSE(QDir(record_.resultsFolder).exists("chunks"));
    EXPECT_TRUE(QDir(record_.resultsFolder).exists("parquet"));
}

TEST_F(RunControllerTest, ACancelStopsTheComputationButNeverTheWritingOrPublishing) {
    // A cancel during Preparation still lets the Execution phase be announced, so both cancelled
    // cases show the same two phases. From "Writing results" on, the run ends as if no cancel had
    // come.
    const struct {
        QString cancelAt;
        bool cancelled;
        QStringList phases;
    } cases[] = {
        {"Preparation", true, kAllPhases.mid(0, 2)},
        {"Execution", true, kAllPhases.mid(0, 2)},
        {"Writing results", false, kAllPhases},
        {"Publishing results", false, kAllPhases},
    };
    makeTheStudySlow();
    // The order of the cases matters. The cancelled ones come first, while the study is slow and
    // no run has yet made a results folder; later cases lower the trials for good and leave a
    // folder behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancelAt.toStdString());
        // Lives for one round only, so the connection that cancels at this phase is gone before
        // the next case begins.
        QObject cancelling;
        QObject::connect(&controller_, &RunController::phaseChanged, &cancelling,
                         [this, &c](const QString& phase) {
                             if (phase == c.cancelAt)
                                 controller_.cancel();
                         });
        if (!c.cancelled)
            changeRunConfig("trials", 200); // quick, since it runs to the end
        // Clears the phases of the round before, which would otherwise stay in front of the new
        // ones.
        record_ = {};
        test::CategoryLog log("kivo.run");
        run();
        EXPECT_EQ(record_.error, QString());
        EXPECT_EQ(record_.cancelled, c.cancelled);
        EXPECT_EQ(record_.phases, c.phases);
        EXPECT_EQ(record_.resultsFolder.isEmpty(), c.cancelled);
        EXPECT_EQ(record_.warning, QString());
        EXPECT_EQ(stagingEntries(), QStringList());
        if (c.cancelled) {
            EXPECT_TRUE(log.lines().contains("Run cancelled"))
                << log.lines().join('\n').toStdString();
            EXPECT_FALSE(QDir(project_.path("results")).exists()) << "no results folder";
        }
        // A cancel that stopped nothing is answered in the log, before the run's end.
        const qsizetype late = log.lines().indexOf(RunController::kLateCancelText);
        // indexOf() gives -1 when the text is absent, so this checks both ways: the late answer is
        // there for runs that finished and missing for those that were cancelled.
        EXPECT_EQ(late >= 0, !c.cancelled) << log.lines().join('\n').toStdString();
        if (late >= 0)
            EXPECT_TRUE(log.lines().value(late + 1).startsWith("Run finished: "));
    }
}

TEST_F(RunControllerTest, OneRunAtATimeAndANewOneMayStartFromTheEndOfTheLast) {
    makeTheStudySlow();
    ASSERT_TRUE(controller_.start(project_.root(), kRunPlan, kRunConfig));
    // Made after the first start, so any signal it sees would come from the refused second one.
    QSignalSpy started(&controller_, &RunController::started);
    EXPECT_FALSE(controller_.start(project_.root(), kRunPlan, kRunConfig));
    EXPECT_EQ(started.count(), 0);
    EXPECT_TRUE(controller_.isRunning());

    bool restarted = false;
    QObject restarting;
    // Starts the next run from inside the finished signal, so the controller must already accept a
    // new run when it emits it. The flag keeps the end of the second run from starting a third.
    QObject::connect(&controller_, &RunController::finished, &restarting, [&] {
        if (!restarted)
            restarted = controller_.start(project_.root(), kRunPlan, kRunConfig);
    });
    controller_.cancel();
    // Returns at the end of the first run, while the second, started by the slot above, is still
    // going.
    waitForEnd();
    EXPECT_TRUE(record_.cancelled);
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(controller_.isRunning());
    // Stops the second run too, so that the test does not end with a slow study under way.
    controller_.cancel();
    waitForEnd();
}

TEST_F(RunControllerTest, ACancelOutsideARunReachesNoLaterRun) {
    controller_.cancel(); // before any run: nothing to stop
    run();
    EXPECT_FALSE(record_.cancelled);
    controller_.cancel(); // after the run: its flag is replaced by the next start
    run();
    EXPECT_FALSE(record_.cancelled);
    EXPECT_FALSE(record_.resultsFolder.isEmpty());
}

TEST_F(RunControllerTest, FailuresEndTheRunInThePhaseThatFailed) {
    test::CategoryLog log("kivo.run");
    // A plan that does not exist is not refused by start(); the failure comes later, as a signal
    // in the Preparation phase.
    ASSERT_TRUE(controller_.start(project_.root(), "Missing", kRunConfig));
    waitForEnd();
    EXPECT_FALSE(record_.error.isEmpty());
    EXPECT_EQ(record_.error,
              analysis::resolveStudyInputs(project_.root(), "Missing", kRunConfig).error);
    EXPECT_EQ(record_.phases, QStringList{"Preparation"});
    EXPECT_TRUE(log.lines().contains("Run failed: " + record_.error));
    EXPECT_EQ(record_.resultsFolder, QString());

    // Chunk files that cannot be written fail the run, and what was staged goes with it.
    project_.write("results/.staging", "a file where the staging folder goes");
    // A plain file now stands where the staging folder would go, so creating that folder fails.
    // run() does not clear the file away, since it removes folders only. The failure comes in
    // Execution, before any results folder is made.
    record_ = {};
    run();
    EXPECT_TRUE(record_.error.startsWith("Cannot create ")) << record_.error.toStdString();
    EXPECT_EQ(record_.phases, kAllPhases.mid(0, 2));
    EXPECT_FALSE(
        QDir(project_.path("results")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

TEST_F(RunControllerTest, AFailedPublishingBecomesTheWarningAndTheResultsStay) {
    test::CategoryLog log("kivo.run");
    // No data source is named, yet the run is not refused: the study is computed and written, and
    // only publishing fails. The computed results must not be lost for that, so the text arrives
    // as a warning and not as an error.
    changeRunConfig("results", QJsonObject{{"destination", "postgresql"}});
    run();
    ASSERT_EQ(record_.error, QString());
    const QString publishing =
        "runs/Standard.runconfig.json: results.source must name a postgresql data source.";
    EXPECT_EQ(record_.warning, publishing);
    EXPECT_TRUE(QDir(record_.resultsFolder).exists("summary.json"));
    EXPECT_TRUE(QDir(record_.resultsFolder).exists("chunks"));
    EXPECT_EQ(record_.phases, kAllPhases);
    EXPECT_TRUE(log.lines().contains("Publishing failed: " + publishing));
}

TEST_F(RunControllerTest, PublishesIntoPostgres) {
    auto server = storage::testing::PostgresServer::start();
    ASSERT_TRUE(server.ok()) << server.error.toStdString();
    const auto& postgres = *server;
    // The source file below names only this variable, and the password itself is taken from the
    // environment, so it has to be set before the run.
    qputenv("KIVO_TEST_RUN_PASSWORD", postgres->password().toUtf8());
    // "Warehouse" refers to the source definition written next, which must be on disk before the
    // run starts.
    changeRunConfig("results", QJsonObject{{"destination", "postgresql"}, {"source", "Warehouse"}});
    project_.writeJson("data/sources/Warehouse.source.json",
                       {{"kind", "source"},
                        {"schemaVersion", 1},
                        {"name", "Warehouse"},
                        {"connector", "postgresql"},
                        {"location", postgres->location()},
                        {"options", QJsonObject{{"schema", "results"},
                                                {"passwordEnv", "KIVO_TEST_RUN_PASSWORD"}}}});
    test::CategoryLog log("kivo.run");
    run();
    ASSERT_EQ(record_.error, QString());
    EXPECT_EQ(record_.warning, QString());
    // The results folder is named after the run id, which also marks the run in the log and in the
    // database.
    const QString runId = QDir(record_.resultsFolder).dirName();
    EXPECT_EQ(log.lines().filter("Loaded run " + runId + " into postgresql (Warehouse) in ").size(),
              1)
        << log.lines().join('\n').toStdString();
    const auto rows =
        postgres->query("postgres", "SELECT run_id, run_plan, run_config FROM results.kivo_runs");
    ASSERT_TRUE(rows.ok()) << rows.error.toStdString();
    // Exactly one row: the run is registered once, under the id of its folder.
    EXPECT_EQ(*rows, (QList<QStringList>{{runId, kRunPlan, kRunConfig}}));
}

TEST_F(RunControllerTest, AGridRunOnTwoLoopbackWorkersGivesTheLocalRunsResults) {
    // The local run comes first and serves as the yardstick for the grid run of the same project.
    run();
    ASSERT_EQ(record_.error, QString());
    // The local run's folder goes aside, so that the grid run's may take its run id.
    QTemporaryDir aside;
    const QString local = aside.filePath("local");
    ASSERT_TRUE(QDir().rename(record_.resultsFolder, local));

    // The workers and the controller must hold the same token: the workers get it as an argument,
    // the controller finds it in the environment.
    const QByteArray token = "studio-grid-test-token-0123456789";
    qputenv("KIVO_GRID_TOKEN", token);
    QTemporaryDir caches;
    const grid::test::TessaroWorkers workers = grid::test::TessaroWorkers::start(
        QStringLiteral(KIVO_TESSARO), 2, caches.path(), QString::fromUtf8(token));
    QJsonArray machines;
    for (const grid::Endpoint& worker : workers.endpoints)
        machines.append(worker.toString());
    // Tasks of 4 pairs split the study, so the results have to be put together from several parts,
    // unlike the single chunk of the local run.
    changeRunConfig("runtime", QJsonObject{{"method", "grid"},
                                           {"machines", machines},
                                           {"pairsPerTask", 4},
                                           {"tls", false}});
    QList<QList<grid::MachineStatus>> reports;
    QObject::connect(
        &controller_, &RunController::machinesChanged, &context_,
        [&reports](const QList<grid::MachineStatus>& machines) { reports.append(machines); });
    record_ = {};
    run();
    // Keeps the token from reaching later tests in this process. It runs even when the grid run
    // fails, as a failed ASSERT inside run() does not end this test.
    qunsetenv("KIVO_GRID_TOKEN");

    ASSERT_EQ(record_.error, QString());
    EXPECT_EQ(record_.warning, QString());
    EXPECT_EQ(record_.phases, kAllPhases);
    const qint64 pairs = pairCount();
    ASSERT_FALSE(record_.progress.isEmpty());
    // Only the two numbers are really tested; the activity text is compared with itself and may be
    // anything.
    EXPECT_EQ(record_.progress.last(),
              std::make_tuple(pairs, pairs, std::get<2>(record_.progress.last())));

    // The GUI thread saw every machine from dialling to the end of the run.
    ASSERT_FALSE(reports.isEmpty());
    // The machines are reported in the order of the configuration, so index 0 is the first
    // endpoint and worker "w1", index 1 the second and "w2".
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(reports.first().value(i).machine, workers.endpoints[i].toString());
        EXPECT_EQ(reports.first().value(i).state, "Connecting");
        EXPECT_EQ(reports.last().value(i).state, "Done");
        EXPECT_EQ(reports.last().value(i).worker, QStringLiteral("w%1").arg(i + 1));
    }
    // Only the sum is fixed; how many pairs each machine took depends on their speed.
    EXPECT_EQ(reports.last()[0].pairsDone + reports.last()[1].pairsDone, pairs);

    // The same results as the local run, however the pairs were split between the machines.
    const QString gridFolder = record_.resultsFolder;
    const auto localSummary = analysis::AdequacyStudy::readSummary(local);
    const auto gridSummary = analysis::AdequacyStudy::readSummary(gridFolder);
    ASSERT_TRUE(localSummary.ok() && gridSummary.ok());
    grid::test::expectSameResult(*localSummary, *gridSummary);
    for (const char* file : {"policy_results.csv", "inforce.csv"}) {
        QFile localFile(QDir(local).filePath(file));
        QFile gridFile(QDir(gridFolder).filePath(file));
        ASSERT_TRUE(localFile.open(QIODevice::ReadOnly) && gridFile.open(QIODevice::ReadOnly));
        // Compares inside EXPECT_TRUE so that a difference prints the file's name and not both
        // whole files.
        EXPECT_TRUE(localFile.readAll() == gridFile.readAll()) << file;
    }
    const auto inputs = analysis::resolveStudyInputs(project_.root(), kRunPlan, kRunConfig);
    ASSERT_TRUE(inputs.ok()) << inputs.error.toStdString();
    EXPECT_GT(QDir(QDir(gridFolder).filePath("chunks")).entryList(QDir::Files).size(), 2);
    grid::test::expectSameChunks(QDir(local).filePath("chunks"),
                                 QDir(gridFolder).filePath("chunks"), *inputs);
    EXPECT_EQ(
        QDir(QDir(gridFolder).filePath("parquet")).entryList({"*.parquet"}, QDir::Files).size(), 6);
    EXPECT_FALSE(QDir(project_.path("results/.staging")).exists());
}

// Stands apart from the fixture because the controller has to be destroyed in the middle of the
// test, with the record still there to show what came after.
TEST(RunControllerLifetime, DestroyingTheControllerWaitsForTheRunAndEmitsNothingMore) {
    FixtureProject project;
    QJsonObject config = project.readJson(kRunConfigFile);
    config["trials"] = 100000;
    project.writeJson(kRunConfigFile, config);

    auto controller = std::make_unique<RunController>();
    RunRecord record;
    QObject context;
    record.follow(*controller, context);
    QSignalSpy progress(controller.get(), &RunController::progress);
    ASSERT_TRUE(controller->start(project.root(), kRunPlan, kRunConfig));
    // Waits for the first progress report, so the computation is certain to have begun when the
    // controller goes. The high number of trials keeps it from being over by then.
    ASSERT_TRUE(progress.wait(kRunWaitMs)) << "the computation never reported progress";

    const qsizetype reported = record.phases.size() + record.progress.size();
    controller.reset();
    // Lets events still in the queue be delivered; a signal that outlived the controller would
    // change the counts checked below.
    QTest::qWait(300);
    EXPECT_EQ(record.ends, 0);
    EXPECT_EQ(record.phases.size() + record.progress.size(), reported);
    EXPECT_EQ(QDir(project.path("results/.staging"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                  .size(),
              0);
    // A run broken off this way leaves no more behind than a cancelled one: neither staged files
    // nor a results folder.
    EXPECT_FALSE(QDir(project.path("results")).exists());
}

} // namespace
} // namespace kivo::studio
