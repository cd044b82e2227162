// Grid scaling: the study benchmark's work - the fixture study at the default 1,000 trials, its
// term life points copied until the study holds about 2,400 pairs - on 1, 2 and 4 Tessaro worker
// processes on loopback, each limited to one thread, at the automatic task size (about eight tasks
// per worker). Each figure is the fastest of five runs: a run takes a fraction of a second, and the
// cores of a shared machine differ in speed from moment to moment; the grid runs on 1, 2 and 4
// workers take turns, so that a slow spell does not fall on one of them alone. "speedup" compares
// each grid run with the one-worker run (goal: at least 3.6 on four workers on an idle machine).
// "overhead" of a grid run is its time beyond a local one-thread computation divided among its
// workers, as a share of that computation; the codec benchmark gives the share of one default-size
// task's compute spent encoding and decoding its partial and assembling it (goal for both: under
// 2%), and "ideal_speedup", what the study's task costs allow four workers with no overhead at all.
// Run by hand; needs the tessaro program.
#include "analysis/adequacy_study.h"
#include "bench/support/fixture_copy.h"
#include "core/file_io.h"
#include "core/json_file.h"
#include "engine/freed_memory.h"
#include "grid/run/ordered_sums.h"
#include "grid/run/run_on_grid.h"
#include "grid/tests/shared/tessaro_process.h"
#include "grid/wire/result_frame.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

namespace {

using namespace kivo::analysis;
using Clock = std::chrono::steady_clock;

// Set as the studio sets it at start-up, before any study runs.
const bool kFreedMemoryKept = kivo::engine::keepFreedMemory();

constexpr std::int64_t kWantedPairs = 2400;
constexpr int kRuns = 5;
constexpr int kDefaultTrials = 1000;
const QString kToken = QStringLiteral("grid-scaling-bench-token-0123456789");

[[noreturn]] void stop(const std::string& why) {
    std::cerr << why << '\n';
    std::exit(1);
}

double secondsSince(Clock::time_point started) {
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// The time of the fastest of kRuns calls of `run`.
template <typename Run> double fastestOf(Run&& run) {
    double fastest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kRuns; ++i) {
        const Clock::time_point started = Clock::now();
        run();
        fastest = std::min(fastest, secondsSince(started));
    }
    return fastest;
}

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "grid_scaling_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The fixture project at 1,000 trials with its term life points repeated under new policy numbers
// until the study holds about kWantedPairs pairs; the workers resolve the same files.
struct ScaledProject {
    QTemporaryDir root;
    StudyInputs inputs;

    ScaledProject() {
        if (!root.isValid() || !kivo::bench::copyFixtureProject(root.path()))
            stop("cannot copy the fixture project");
        const QDir dir(root.path());
        const QString config = dir.filePath(QStringLiteral("runs/Standard.runconfig.json"));
        kivo::Outcome<QJsonObject> object = kivo::io::readJsonObject(config);
        if (!object.ok())
            stop(object.error.toStdString());
        object->insert(QStringLiteral("trials"), kDefaultTrials);
        if (!kivo::io::writeJsonObject(config, *object).isEmpty())
            stop("cannot write the run configuration");
        resolve();
        // Each copy of the file's rows adds its selected points under every scenario.
        const auto termPoints = std::count_if(
            inputs.points.cbegin(), inputs.points.cend(),
            [](const StudyPoint& point) { return point.product == QLatin1String("TermLife"); });
        const std::int64_t perCopy =
            static_cast<std::int64_t>(termPoints) * inputs.scenarios.size();
        const std::int64_t copies =
            (kWantedPairs - AdequacyStudy::pairCount(inputs) + perCopy - 1) / perCopy;
        const QString csv = dir.filePath(QStringLiteral("data/modelpoints/term_life.csv"));
        kivo::Outcome<QByteArray> bytes = kivo::io::readFile(csv, kivo::io::kJsonFileLimit);
        if (!bytes.ok())
            stop(bytes.error.toStdString());
        const QList<QByteArray> lines = bytes->trimmed().split('\n');
        QByteArray scaled = bytes->trimmed() + '\n';
        for (std::int64_t copy = 1; copy <= copies; ++copy) {
            for (const QByteArray& line : lines.mid(1)) {
                QList<QByteArray> fields = line.split(',');
                fields[1] += "-" + QByteArray::number(copy);
                scaled += fields.join(',') + '\n';
            }
        }
        if (!kivo::io::writeFileAtomic(csv, scaled).isEmpty())
            stop("cannot write the model points");
        resolve();
    }

    void resolve() {
        kivo::Outcome<StudyInputs> resolved = resolveStudyInputs(
            root.path(), QStringLiteral("QuarterlyValuation"), QStringLiteral("Standard"));
        if (!resolved.ok())
            stop(resolved.error.toStdString());
        inputs = *std::move(resolved);
    }
};

ScaledProject& project() {
    static ScaledProject scaled;
    return scaled;
}

// Four one-thread workers, started once, their caches filled by a first untimed run.
struct Workers {
    QTemporaryDir caches;
    std::vector<std::unique_ptr<kivo::grid::test::TessaroProcess>> processes;
    QList<kivo::grid::Endpoint> endpoints;

    Workers() {
        for (int i = 0; i < 4; ++i) {
            processes.push_back(std::make_unique<kivo::grid::test::TessaroProcess>(
                QStringLiteral(KIVO_TESSARO),
                QStringList{"--listen", "127.0.0.1:0", "--threads", "1", "--cache",
                            caches.filePath(QString::number(i))},
                kToken));
            const quint16 port = processes.back()->port();
            if (port == 0)
                stop("a worker did not start: " + processes.back()->errors().toStdString());
            endpoints.append({QStringLiteral("127.0.0.1"), port});
        }
        run(4);
    }

    kivo::Outcome<StudyResult> run(qsizetype count) const {
        kivo::grid::GridRunOptions options;
        options.machines = endpoints.first(count);
        options.token = kToken.toUtf8();
        return kivo::grid::runOnGrid(project().inputs, options, {});
    }
};

Workers& workers() {
    static Workers started;
    return started;
}

double localSeconds = 0.0; // one thread, every pair
constexpr qsizetype kWorkerCounts[] = {1, 2, 4};

// The fastest run on each number of workers. The counts take turns, run after run, so that a
// slow spell of the machine falls on all of them rather than on one.
const std::map<qsizetype, double>& fastestGridRuns() {
    static const std::map<qsizetype, double> fastest = [] {
        std::map<qsizetype, double> seconds;
        for (int run = 0; run < kRuns; ++run) {
            for (const qsizetype count : kWorkerCounts) {
                const Clock::time_point started = Clock::now();
                if (const kivo::Outcome<StudyResult> result = workers().run(count); !result.ok())
                    stop(result.error.toStdString());
                const double taken = secondsSince(started);
                seconds[count] = run == 0 ? taken : std::min(seconds[count], taken);
            }
        }
        return seconds;
    }();
    return fastest;
}

void localOneThread(benchmark::State& state) {
    StudyInputs inputs = project().inputs;
    inputs.threads = 1;
    const std::int64_t pairs = AdequacyStudy::pairCount(inputs);
    for (auto _ : state) {
        localSeconds = fastestOf([&] {
            const StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, pairs, {});
            benchmark::DoNotOptimize(partial.rows.size());
        });
    }
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["freed_memory_kept"] = kFreedMemoryKept ? 1 : 0;
    state.counters["pairs_per_second"] = static_cast<double>(pairs) / localSeconds;
}

void gridWorkers(benchmark::State& state) {
    application();
    const qsizetype count = state.range(0);
    const std::int64_t pairs = AdequacyStudy::pairCount(project().inputs);
    const std::map<qsizetype, double>& fastest = fastestGridRuns();
    const double seconds = fastest.at(count);
    for (auto _ : state)
        state.SetIterationTime(seconds);
    state.counters["workers"] = static_cast<double>(count);
    state.counters["pairs_per_second"] = static_cast<double>(pairs) / seconds;
    state.counters["speedup"] = fastest.at(1) / seconds;
    if (localSeconds > 0.0)
        state.counters["overhead"] = (seconds - localSeconds / static_cast<double>(count)) /
                                     (localSeconds / static_cast<double>(count));
}

// The speed-up of `workers` against one when tasks cost only their compute: handed out from the
// front of the queue, each to the worker that is free first, as the grid does.
double idealSpeedup(const std::vector<double>& taskSeconds, std::size_t workers) {
    std::vector<double> freeAt(workers, 0.0);
    for (const double task : taskSeconds)
        *std::min_element(freeAt.begin(), freeAt.end()) += task;
    const double total = std::accumulate(taskSeconds.cbegin(), taskSeconds.cend(), 0.0);
    return total / *std::max_element(freeAt.cbegin(), freeAt.cend());
}

// Default-size tasks (the automatic size for four workers): their compute against the work the
// grid adds to them - each partial written into its "result" frame by the worker and read from it
// by the studio, and the assembly: each task's sums added to the run's total, and the final
// assembly of all tasks.
void codecPerTask(benchmark::State& state) {
    StudyInputs inputs = project().inputs;
    inputs.threads = 1; // as on a one-thread worker
    const std::int64_t pairs = AdequacyStudy::pairCount(inputs);
    const std::int64_t size = (pairs + 8 * 4 - 1) / (8 * 4);
    double computeSeconds = 0.0;
    double codecSeconds = 0.0;
    double assemblySeconds = 0.0;
    qsizetype taskBytes = 0; // of the largest task's "result" frame
    std::vector<double> taskSeconds;
    for (auto _ : state) {
        // Task by task as the grid runs them: the range computed, its partial written into its
        // "result" frame as the worker does at once, read from it as the studio does, and its sums
        // added to the run's total straight from the frame's bytes.
        computeSeconds = 0.0;
        codecSeconds = 0.0;
        assemblySeconds = 0.0;
        taskBytes = 0;
        taskSeconds.clear();
        QList<StudyPartial> decoded;
        kivo::grid::OrderedSums sums;
        for (std::int64_t first = 0; first < pairs; first += size) {
            Clock::time_point started = Clock::now();
            const StudyPartial partial =
                AdequacyStudy::executeRange(inputs, first, std::min(pairs, first + size), {});
            taskSeconds.push_back(secondsSince(started));
            computeSeconds += taskSeconds.back();
            started = Clock::now();
            const QByteArray frame = kivo::grid::resultFrame(1, partial);
            kivo::Outcome<kivo::grid::ReceivedMessage> received =
                kivo::grid::receiveMessage(QByteArrayView(frame).sliced(4), inputs, frame);
            codecSeconds += secondsSince(started);
            if (!received.ok() || !received->partial->ok())
                stop("a result was refused");
            taskBytes = std::max(taskBytes, frame.size());
            started = Clock::now();
            decoded.append(**std::move(received->partial));
            sums.take(decoded.last(), std::move(received->sums));
            assemblySeconds += secondsSince(started);
        }
        const Clock::time_point started = Clock::now();
        std::move(sums).giveTo(decoded);
        const kivo::Outcome<StudyResult> assembled =
            AdequacyStudy::assemble(inputs, std::move(decoded), QDateTime::currentDateTimeUtc());
        assemblySeconds += secondsSince(started);
        if (!assembled.ok())
            stop(assembled.error.toStdString());
    }
    state.counters["task_pairs"] = static_cast<double>(size);
    state.counters["task_bytes"] = static_cast<double>(taskBytes);
    state.counters["codec_share"] = codecSeconds / computeSeconds;
    state.counters["assembly_share"] = assemblySeconds / computeSeconds;
    state.counters["codec_assembly_share"] = (codecSeconds + assemblySeconds) / computeSeconds;
    // What this study's uneven pairs allow four workers at this task size, with no overhead.
    state.counters["ideal_speedup"] = idealSpeedup(taskSeconds, 4);
}

} // namespace

BENCHMARK(localOneThread)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(gridWorkers)
    ->Apply([](benchmark::internal::Benchmark* each) {
        for (const qsizetype count : kWorkerCounts)
            each->Arg(count);
    })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();
BENCHMARK(codecPerTask)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
