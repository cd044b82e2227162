#include "studio/study_run_task.h"

#include "analysis/tests/support/fixture_project.h"
#include "engine/freed_memory.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
// Whether the run keeps chunk files changes how it holds its workers' results.
TEST(StudyRunTask, AGridStudyIsRefusedForTheControllersOwnNeed) {
    qputenv("KIVO_GRID_TOKEN", "study-run-task-test-token-0123456789");
    const auto refusal = [](const QString& method, int threads,
                            const QJsonArray& machines = {"127.0.0.1:1"}, bool keepsChunks = true) {
        kivo::test::FixtureProject project;
        const QString configRel = QStringLiteral("runs/Standard.runconfig.json");
        QJsonObject config = project.readJson(configRel);
        config.insert("trials", 1000000);
        config.insert("projectionYears", 150);
        // Nothing listens on ports 1 and 2: a run that dialled would fail there instead.
        config.insert("runtime", QJsonObject{{"method", method},
                                             {"machines", machines},
                                             {"tls", false},
                                             {"threads", threads}});
        config.insert("results", QJsonObject{{"destination", "parquet"}, {"chunks", keepsChunks}});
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
    // Of two workers, keeping chunk files or not: the results are added from their files or
    // their messages, and wait in their files or in memory.
    const QJsonArray two{"127.0.0.1:1", "127.0.0.1:2"};
    const QString keeping = refusal("grid", 1, two);
    EXPECT_TRUE(keeping.startsWith("This study needs about ")) << keeping.toStdString();
    EXPECT_NE(refusal("grid", 1, two, false), keeping);
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "kilobytes at the peak";
}

#if !defined(KIVO_SANITIZE)
// The example's savings product alone, its eight points each under a code of its own, over 150
// years of wild returns (from -60 % to +120 % a year) under one scenario, of `trials` trials on
// `threads` threads: few pairs, whose sums are many rows of cells that hardly compress.
void wildSavingsShape(const kivo::test::FixtureProject& project, int trials, int threads) {
    project.setKeys(
        QStringLiteral("runs/Valuation.runplan.json"),
        {{"products", QJsonArray{"SavingsLife"}}, {"scenarios", QJsonArray{"MarketHistory"}}});
    const QString pointsRel = QStringLiteral("data/modelpoints/savings_life.rpt");
    QByteArray points = project.read(pointsRel);
    for (int point = 1; point <= 8; ++point)
        points.replace(QByteArray("*,201,CS00020") + QByteArray::number(point),
                       "*," + QByteArray::number(300 + point) + ",CS00020" +
                           QByteArray::number(point));
    project.write(pointsRel, points);
    // Twenty years drawn at random between -60 % and +120 %, for every column.
    const char* const wild[] = {"0.5717", "0.0582",  "-0.5325", "-0.4367", "-0.3772",
                                "1.1059", "1.1573",  "-0.0787", "-0.0447", "0.4469",
                                "0.3859", "-0.2293", "-0.0345", "-0.0604", "-0.1606",
                                "0.9752", "1.1643",  "0.7629",  "-0.5294", "0.4314"};
    QByteArray returns = "year,equity,bond,mixed\n";
    for (int year = 0; year < 20; ++year) {
        const QByteArray rate(wild[year]);
        returns += QByteArray::number(2005 + year) + ',' + rate + ',' + rate + ',' + rate + '\n';
    }
    project.write(QStringLiteral("assumptions/economic/MarketHistory.csv"), returns);
    const QString configRel = QStringLiteral("runs/Quick.runconfig.json");
    QJsonObject config = project.readJson(configRel);
    config.insert("trials", trials);
    config.insert("projectionYears", 150);
    QJsonObject runtime = config.value("runtime").toObject();
    runtime.insert("threads", threads);
    config.insert("runtime", runtime);
    project.writeJson(configRel, config);
}

// This process's resident memory in bytes, now ("VmRSS") or at its peak since the last reset
// ("VmHWM").
std::uint64_t residentBytes(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toULongLong() * 1024;
    }
    return 0;
}

// A local run of few pairs and many sums peaks after its computing, while its chunk files are
// written and its result put together, and that peak depends on how its threads' work
// interleaved. What the run adds to the program, over several runs on 3 and on 4 threads, stays
// within what the check counts beside the program's own share: the computing threads give back
// what their allocators kept, and what the writing thread's keeps is counted.
TEST(StudyRunTask, ALocalRunPeakingAfterItsComputingStaysWithinTheCheck) {
    if (residentBytes("VmRSS") == 0)
        GTEST_SKIP() << "this system does not tell what a process holds (/proc/self/status)";
    // As the studio runs its studies.
    kivo::engine::keepFreedMemory();
    for (const int threads : {3, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        kivo::test::FixtureProject project(kivo::test::exampleProjectSource());
        wildSavingsShape(project, 10000, threads);
        std::uint64_t need = 0;
        analysis::resolveStudyInputs(project.root(), "Valuation", "Quick",
                                     analysis::InputScope::Anywhere,
                                     [&need](const analysis::StudyInputs& shape) {
                                         need = analysis::localRunMemoryNeed(shape);
                                         return QStringLiteral("judged");
                                     });
        const std::uint64_t studyShare = need - analysis::kStudyProgramBytes;
        // On a thread of its own, as the studio runs it on its pool, with an allocator arena of
        // its own.
        const auto run = [&project] {
            StudyRunRequest request{project.root(), "Valuation", "Quick",
                                    std::make_shared<std::atomic<bool>>(false)};
            RunPosts posts;
            posts.phase = [](const QString&) {};
            posts.progress = [](std::int64_t, std::int64_t, const QString&) {};
            posts.machines = [](const QList<grid::MachineStatus>&) {};
            RunController::Outcome outcome;
            std::thread([&] { outcome = runStudy(request, posts); }).join();
            return outcome;
        };
        // The first run touches the program's code for the writing and publishing.
        const QString warmUp = run().error;
        ASSERT_EQ(warmUp, QString()) << warmUp.toStdString();
        for (int repeat = 0; repeat < 2; ++repeat) {
            kivo::engine::returnFreedMemory();
            const std::uint64_t before = residentBytes("VmRSS");
            QFile clear(QStringLiteral("/proc/self/clear_refs"));
            ASSERT_TRUE(clear.open(QIODevice::WriteOnly) && clear.write("5") == 1);
            clear.close();
            const RunController::Outcome outcome = run();
            const std::uint64_t peak = residentBytes("VmHWM");
            ASSERT_EQ(outcome.error, QString());
            std::printf("[ %d threads ] the run added %llu KiB at its peak; the check counts "
                        "%llu KiB\n",
                        threads, static_cast<unsigned long long>((peak - before) >> 10),
                        static_cast<unsigned long long>(studyShare >> 10));
            EXPECT_LE(peak - before, studyShare);
        }
    }
}
#endif

} // namespace
} // namespace kivo::studio
