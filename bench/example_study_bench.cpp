// The shipped example project's run plan "Valuation" as an actuary runs it: a run configuration
// of 100,000 trials (made here, in a copy of the project, from "Quick"), on 1 thread and on all
// of the machine's threads, the two taking turns. Each run goes the way of a local run of the
// studio: the pairs, the run's chunk files, the assembly, the results folder and its Parquet
// tables. Reported per thread count, from the fastest turn: the seconds of each phase ("pairs_s",
// "assembly_s", "files_s" for the chunk, results and Parquet files), "after_pairs_share" (the part
// of the run after the last pair's result), "speedup" against 1 thread, "ceiling" (the speed-up
// the machine itself allows: eight independent one-thread small studies at once against one alone,
// measured in the same turns; three turns unless KIVO_BENCH_TURNS says otherwise) and "ceiling_share" (speed-up / ceiling); and the peak resident
// memory of the worst turn against the batch sums the study must hold ("peak_gb", "sums_gb",
// "peak_share"). The load average before and after is printed, as the machine may be shared.
#include "analysis/adequacy_study.h"
#include "bench/support/fixture_copy.h"
#include "bench/support/peak_memory.h"
#include "bench/support/small_study.h"
#include "core/json_file.h"
#include "engine/freed_memory.h"
#include "storage/chunk_files.h"
#include "storage/chunk_writer.h"
#include "storage/publish_results.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QtGlobal>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include <stdlib.h>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace {

using namespace kivo::analysis;

const bool kFreedMemoryKept = kivo::engine::keepFreedMemory();

constexpr int kTrials = 100000;
// Turns of the two thread counts; KIVO_BENCH_TURNS asks for another number.
const int kTurns = qEnvironmentVariableIsSet("KIVO_BENCH_TURNS")
                       ? std::max(1, qEnvironmentVariableIntValue("KIVO_BENCH_TURNS"))
                       : 3;
const QString kRunPlan = QStringLiteral("Valuation");
const QString kRunConfig = QStringLiteral("HundredThousand");

void printLoad(const char* when) {
    std::array<double, 3> load{};
    if (getloadavg(load.data(), 3) == 3)
        std::cerr << "load average " << when << ": " << load[0] << ' ' << load[1] << ' '
                  << load[2] << '\n';
}

// The example project, copied once, with the benchmark's run configuration.
const QString& projectRoot() {
    static QTemporaryDir folder;
    static const QString root = [] {
        const QString path = folder.path();
        const QDir runs(QDir(path).filePath(QStringLiteral("runs")));
        bool ready = folder.isValid() &&
                     kivo::bench::copyProjectFiles(
                         QStringLiteral(KIVO_SOURCE_DIR "/examples/coastal_life"), path);
        kivo::Outcome<QJsonObject> config =
            kivo::io::readJsonObject(runs.filePath(QStringLiteral("Quick.runconfig.json")));
        ready = ready && config.ok();
        if (ready) {
            config->insert(QStringLiteral("name"), kRunConfig);
            config->insert(QStringLiteral("trials"), kTrials);
            ready = kivo::io::writeJsonObject(
                        runs.filePath(kRunConfig + QStringLiteral(".runconfig.json")), *config)
                        .isEmpty();
        }
        if (!ready) {
            std::cerr << "cannot copy the example project\n";
            std::exit(1);
        }
        return path;
    }();
    return root;
}

const StudyInputs& exampleInputs() {
    static const StudyInputs inputs = [] {
        kivo::Outcome<StudyInputs> resolved =
            resolveStudyInputs(projectRoot(), kRunPlan, kRunConfig);
        if (!resolved.ok()) {
            std::cerr << resolved.error.toStdString() << '\n';
            std::exit(1);
        }
        return *resolved;
    }();
    return inputs;
}

struct ExampleRun {
    double pairs = 0.0;
    double assembly = 0.0;
    double files = 0.0;
    double peakMegabytes = 0.0;
    double sumsMegabytes = 0.0;

    double wall() const { return pairs + assembly + files; }
};

double megabytesOf(const BatchSums& sums) {
    double cells = 0.0;
    for (const auto& [key, block] : sums.blocks)
        cells += static_cast<double>(block.fund.size() + block.margin.size());
    return cells * sizeof(std::int64_t) / 1e6;
}

void fail(const QString& step, const QString& error) {
    std::cerr << step.toStdString() << ": " << error.toStdString() << '\n';
    std::exit(1);
}

// One local run on `threads` threads, in the order of the studio's run task; its files are
// removed afterwards. `turn` keeps the run ids apart.
ExampleRun runExample(int threads, int turn) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    StudyInputs inputs = exampleInputs();
    inputs.threads = threads;
    const QString staging = QDir(projectRoot()).filePath(QStringLiteral("results/.staging/bench"));
#if __has_include(<malloc.h>)
    malloc_trim(0); // what the turn before kept is not this run's
#endif
    kivo::bench::resetPeak();
    ExampleRun run;

    const QDateTime startedUtc =
        QDateTime::currentDateTimeUtc().addSecs(static_cast<qint64>(turn) * 100 + threads);
    const std::int64_t pairs = AdequacyStudy::pairCount(inputs);
    const auto started = Clock::now();
    StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, pairs, {});
    const auto evaluated = Clock::now();
    run.sumsMegabytes = megabytesOf(partial.sums);
    const kivo::Status chunk =
        kivo::storage::writeChunk(partial, kivo::storage::chunkFilesFor(staging, 0, pairs));
    if (!chunk.ok())
        fail(QStringLiteral("chunk files"), chunk.error);
    const auto chunked = Clock::now();
    QList<StudyPartial> partials; // a braced list would copy the partial's sums
    partials.append(std::move(partial));
    kivo::Outcome<StudyResult> result =
        AdequacyStudy::assemble(inputs, std::move(partials), startedUtc);
    if (!result.ok())
        fail(QStringLiteral("assembly"), result.error);
    const auto assembled = Clock::now();
    const kivo::Outcome<QString> folder = AdequacyStudy::writeResults(inputs, *result);
    if (!folder.ok())
        fail(QStringLiteral("results folder"), folder.error);
    const auto published =
        kivo::storage::publishResults(projectRoot(), *folder, kRunConfig);
    if (!published.ok())
        fail(QStringLiteral("publishing"), published.error);
    const auto written = Clock::now();
    run.peakMegabytes = kivo::bench::peakMegabytes();

    run.pairs = seconds(started, evaluated);
    run.assembly = seconds(chunked, assembled);
    run.files = seconds(evaluated, chunked) + seconds(assembled, written);
    QDir(*folder).removeRecursively();
    QDir(staging).removeRecursively();
    return run;
}

struct Turns {
    std::map<int, ExampleRun> fastest; // by thread count
    std::map<int, double> peakMegabytes;
    double ceiling = 0.0; // the best turn's
};

int allThreads() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

const Turns& turns() {
    static const Turns taken = [] {
        printLoad("before");
        Turns turns;
        for (int turn = 0; turn < kTurns; ++turn) {
            for (const int threads : {1, allThreads()}) {
                const ExampleRun run = runExample(threads, turn);
                std::cerr << "turn " << turn << ", " << threads << " threads: pairs " << run.pairs
                          << " s, assembly " << run.assembly << " s, files " << run.files
                          << " s, peak " << run.peakMegabytes << " MB\n";
                const auto found = turns.fastest.find(threads);
                if (found == turns.fastest.end() || run.wall() < found->second.wall())
                    turns.fastest[threads] = run;
                turns.peakMegabytes[threads] =
                    std::max(turns.peakMegabytes[threads], run.peakMegabytes);
            }
            const double alone =
                kivo::bench::timeStudy(kivo::bench::smallStudyInputs(), 1).seconds;
            const double ceiling =
                kivo::bench::independentSpeedup(alone, kivo::bench::runIndependentStudies());
            std::cerr << "turn " << turn << ": ceiling " << ceiling << '\n';
            turns.ceiling = std::max(turns.ceiling, ceiling);
        }
        printLoad("after");
        return turns;
    }();
    return taken;
}

void exampleValuation(benchmark::State& state) {
    const int threads = state.range(0) == 0 ? allThreads() : static_cast<int>(state.range(0));
    const ExampleRun& run = turns().fastest.at(threads);
    for (auto _ : state)
        state.SetIterationTime(run.wall());
    const double speedup = turns().fastest.at(1).wall() / run.wall();
    state.counters["threads"] = threads;
    state.counters["pairs_s"] = run.pairs;
    state.counters["assembly_s"] = run.assembly;
    state.counters["files_s"] = run.files;
    state.counters["after_pairs_share"] = (run.assembly + run.files) / run.wall();
    state.counters["speedup"] = speedup;
    state.counters["ceiling"] = turns().ceiling;
    state.counters["ceiling_share"] = speedup / turns().ceiling;
    state.counters["peak_gb"] = turns().peakMegabytes.at(threads) / 1000.0;
    state.counters["sums_gb"] = run.sumsMegabytes / 1000.0;
    state.counters["peak_share"] = turns().peakMegabytes.at(threads) / run.sumsMegabytes;
    state.counters["freed_memory_kept"] = kFreedMemoryKept ? 1 : 0;
}

} // namespace

// 0 stands for all of the machine's threads.
BENCHMARK(exampleValuation)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();
