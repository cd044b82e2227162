#include "studio/study_run_task.h"

#include "analysis/tests/support/fixture_project.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include <unistd.h>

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
    EXPECT_EQ(outcome.error, "This study needs about 0.2 GiB of memory; this machine has 0.1 GiB.");
    EXPECT_EQ(phases, QStringList{"Preparation"});
    EXPECT_EQ(pairs, 0);
    EXPECT_FALSE(QDir(project.path("results")).exists());
}

// The fixture's Valuation with `trials` trials: what a local run of it needs, judged before its
// returns are drawn.
std::uint64_t localNeedWithTrials(kivo::test::FixtureProject& project, int trials) {
    const QString configRel = QStringLiteral("runs/Standard.runconfig.json");
    QJsonObject config = project.readJson(configRel);
    config.insert("trials", trials);
    project.writeJson(configRel, config);
    std::uint64_t need = 0;
    analysis::resolveStudyInputs(project.root(), "QuarterlyValuation", "Standard",
                                 analysis::InputScope::Anywhere,
                                 [&need](const analysis::StudyInputs& shape) {
                                     need = analysis::localRunMemoryNeed(shape);
                                     return QStringLiteral("judged");
                                 });
    return need;
}

// The pages this process maps, and of them those it holds.
std::pair<std::uint64_t, std::uint64_t> mappedAndResident() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> pages = statm.readLine().split(' ');
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return {pages.value(0).toULongLong() * page, pages.value(1).toULongLong() * page};
}

// This process's address space held at a limit until the object goes.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::uint64_t limit) {
        if (getrlimit(RLIMIT_AS, &m_original) != 0)
            return;
        rlimit held = m_original;
        held.rlim_cur = std::min<rlim_t>(m_original.rlim_max, limit);
        m_set = setrlimit(RLIMIT_AS, &held) == 0;
    }
    ~AddressSpaceLimit() {
        if (m_set)
            setrlimit(RLIMIT_AS, &m_original);
    }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    bool set() const { return m_set; }

private:
    rlimit m_original{};
    bool m_set = false;
};

// Under an address-space limit (ulimit -v) a process maps more than it holds: its threads'
// stacks and allocator arenas, its libraries. A study the check accepts completes within the
// limit; one that needs less than the limit but more than it leaves beside those mappings is
// refused in "Preparation" with both figures, not left to fail on an allocation.
TEST(StudyRunTask, UnderAnAddressSpaceLimitTheCheckJudgesWhatTheProcessMaps) {
    const auto [mapped, resident] = mappedAndResident();
    if (mapped == 0)
        GTEST_SKIP() << "this system does not tell what a process maps (/proc/self/statm)";
    constexpr std::uint64_t kMiB = 1ull << 20;
    if (mapped >= (1ull << 40))
        GTEST_SKIP() << "this process maps " << (mapped >> 30)
                     << " GiB (a sanitizer's shadow memory): a limit above that bounds nothing";
    rlimit stack{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    const std::uint64_t stackBytes =
        stack.rlim_cur == RLIM_INFINITY ? 32 * kMiB : std::uint64_t(stack.rlim_cur);
    // The study's threads and the database's, and a few of the process's own.
    const std::uint64_t threads = 2 * std::max(1u, std::thread::hardware_concurrency());
    // Room for what the process holds now and 400 MiB more, beside what it maps idle and what
    // the threads to come map.
    const std::uint64_t limit = mapped + (threads + 4) * (stackBytes + 64 * kMiB) + 400 * kMiB;
    const AddressSpaceLimit held(limit);
    ASSERT_TRUE(held.set());
    // The room the check leaves under the limit, as a run is given it.
    const std::uint64_t room = StudyRunRequest{}.machineMemory;
    kivo::test::FixtureProject project;
    const std::uint64_t small = localNeedWithTrials(project, 200);
    ASSERT_LT(small, room);
    // A study between the room and the limit, the fewest trials that need more than the room: a
    // figure compared with the limit itself let it start.
    int fits = 200;
    int between = 1000000;
    while (between - fits > 1) {
        const int middle = fits + (between - fits) / 2;
        (localNeedWithTrials(project, middle) > room ? between : fits) = middle;
    }
    const std::uint64_t large = localNeedWithTrials(project, between);
    ASSERT_GT(large, room);
    ASSERT_LT(large, limit);

    const auto run = [&project](int trials) {
        localNeedWithTrials(project, trials);
        StudyRunRequest request{project.root(), "QuarterlyValuation", "Standard",
                                std::make_shared<std::atomic<bool>>(false)};
        RunPosts posts;
        posts.phase = [](const QString&) {};
        posts.progress = [](std::int64_t, std::int64_t, const QString&) {};
        posts.machines = [](const QList<grid::MachineStatus>&) {};
        return std::pair{runStudy(request, posts), request.machineMemory};
    };
    const auto [refused, refusedRoom] = run(between);
    const auto [completed, completedRoom] = run(200);

    EXPECT_EQ(refused.error, analysis::studyMemoryRefusal(large, refusedRoom));
    EXPECT_TRUE(refused.error.startsWith("This study needs about ")) << refused.error.toStdString();
    EXPECT_LT(refusedRoom, large);
    EXPECT_EQ(completed.error, QString());
    EXPECT_FALSE(completed.resultsFolder.isEmpty());
    EXPECT_GE(completedRoom, small);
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
