#include "studio/study_run_task.h"

#include "analysis/tests/support/fixture_project.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/resource.h>

namespace kivo::studio {
namespace {

// Whatever the computation throws, the run ends as failed with a text and the studio lives on.
TEST(StudyRunTask, AnythingThrownDuringTheComputationFailsTheRun) {
    const struct {
        const char* name;
        std::function<void()> raise;
        QString error;
    } cases[] = {
        {"a standard exception", [] { throw std::runtime_error("Trial matrix too large."); },
         "Engine error: Trial matrix too large."},
        {"something else", [] { throw 42; },
         "Engine error: the computation stopped on an unknown exception."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kivo::test::FixtureProject project;
        StudyRunRequest request{project.root(), "QuarterlyValuation", "Standard",
                                std::make_shared<std::atomic<bool>>(false)};
        QStringList phases;
        RunPosts posts;
        posts.phase = [&phases](const QString& phase) { phases.append(phase); };
        // The progress callback runs inside the computation, on its threads.
        posts.progress = [&c](std::int64_t, std::int64_t, const QString&) { c.raise(); };

        const RunController::Outcome outcome = runStudy(request, posts);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.resultsFolder, QString());
        EXPECT_EQ(phases, (QStringList{"Preparation", "Execution"}));
        EXPECT_FALSE(QDir(project.path("results")).exists());
    }
}

// A study that needs more memory than the machine has is refused in "Preparation": nothing is
// computed, staged or written, and the text names both figures.
TEST(StudyRunTask, AStudyBeyondTheMachinesMemoryIsRefusedBeforeItStarts) {
    kivo::test::FixtureProject project;
    StudyRunRequest request{project.root(), "QuarterlyValuation", "Standard",
                            std::make_shared<std::atomic<bool>>(false)};
    request.machineMemory = 100ull << 20; // 0.1 GiB
    QStringList phases;
    int pairs = 0;
    RunPosts posts;
    posts.phase = [&phases](const QString& phase) { phases.append(phase); };
    posts.progress = [&pairs](std::int64_t, std::int64_t, const QString&) { ++pairs; };

    const RunController::Outcome outcome = runStudy(request, posts);
    EXPECT_EQ(outcome.error,
              "This study needs about 0.2 GiB of memory; this machine has 0.1 GiB.");
    EXPECT_EQ(phases, QStringList{"Preparation"});
    EXPECT_EQ(pairs, 0);
    EXPECT_FALSE(QDir(project.path("results")).exists());
}

// A grid study too large for the studio leading it is refused in "Preparation" for what the
// studio itself holds: before any machine is dialled and before its returns are drawn, with the
// same figure whatever the workers' threads, and another than a local run of the study needs.
TEST(StudyRunTask, AGridStudyIsRefusedForTheControllersOwnNeed) {
    qputenv("KIVO_GRID_TOKEN", "study-run-task-test-token-0123456789");
    const auto refusal = [](const QString& method, int threads) {
        kivo::test::FixtureProject project;
        const QString configRel = QStringLiteral("runs/Standard.runconfig.json");
        QJsonObject config = project.readJson(configRel);
        config.insert("trials", 1000000);
        config.insert("projectionYears", 150);
        // Nothing listens on port 1: a run that dialled would fail there instead.
        config.insert("runtime", QJsonObject{{"method", method},
                                             {"machines", QJsonArray{"127.0.0.1:1"}},
                                             {"tls", false},
                                             {"threads", threads}});
        project.writeJson(configRel, config);
        StudyRunRequest request{project.root(), "QuarterlyValuation", "Standard",
                                std::make_shared<std::atomic<bool>>(false)};
        request.machineMemory = 3ull << 30;
        QStringList phases;
        RunPosts posts;
        posts.phase = [&phases](const QString& phase) { phases.append(phase); };
        const RunController::Outcome outcome = runStudy(request, posts);
        EXPECT_EQ(phases, QStringList{"Preparation"});
        return outcome.error;
    };
    const QString grid = refusal("grid", 1);
    EXPECT_TRUE(grid.startsWith("This study needs about ") &&
                grid.endsWith(" GiB of memory; this machine has 3.0 GiB."))
        << grid.toStdString();
    EXPECT_EQ(refusal("grid", 8), grid);
    EXPECT_NE(refusal("local", 8), grid);
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "kilobytes at the peak";
}

} // namespace
} // namespace kivo::studio
