// A whole premium-adequacy study: the fixture project with its points copied until it holds a
// few thousand pairs, at the default 1,000 trials and its 40-year projection, on 1, 2, 4 and 8
// threads, its pairs and then the assembly of its result. The process keeps freed memory as the
// programs do. "pairs_per_second" is the throughput of the fastest of five runs (a run takes a
// tenth of a second on 8 threads, so one run says more about the machine's other work than
// about the study); the thread counts take turns, run after run, so that a slow spell of the
// machine falls on all of them rather than on one. "speedup" compares the throughput with that of
// the single-thread runs (at least 7 on 8 threads is the goal on an idle 8-core machine);
// "assembly_ms" is the fastest run's assembly. "independentStudies" runs eight one-thread studies
// at once, each on its own copy of the points and returns, in the same turns: their summed
// throughput against one study alone ("independent_speedup") is what the machine itself allows
// this work on 8 cores when the studies share no sums and no work; "study_share" is the part of it
// that the 8-thread study reaches.
#include "analysis/adequacy_study.h"
#include "bench/support/fixture_copy.h"
#include "core/json_file.h"
#include "engine/freed_memory.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <latch>
#include <limits>
#include <map>
#include <thread>
#include <vector>

namespace {

using namespace kivo::analysis;

// Set as the programs set it at start-up, before any study runs.
const bool kFreedMemoryKept = kivo::engine::keepFreedMemory();

constexpr std::int64_t kWantedPairs = 2400;
constexpr int kDefaultTrials = 1000;

// The fixture project copied into `root` with the run configuration's trials at the default.
bool prepareProject(const QString& root) {
    if (!kivo::bench::copyFixtureProject(root))
        return false;
    const QString config = QDir(root).filePath(QStringLiteral("runs/Standard.runconfig.json"));
    kivo::Outcome<QJsonObject> object = kivo::io::readJsonObject(config);
    if (!object.ok())
        return false;
    object->insert(QStringLiteral("trials"), kDefaultTrials);
    return kivo::io::writeJsonObject(config, *object).isEmpty();
}

// Copies of every point under new policy numbers, so that each copy draws its own comorbidity.
const StudyInputs& scaledInputs() {
    static const StudyInputs inputs = [] {
        QTemporaryDir root;
        if (!root.isValid() || !prepareProject(root.path())) {
            std::cerr << "cannot copy the fixture project\n";
            std::exit(1);
        }
        kivo::Outcome<StudyInputs> resolved = resolveStudyInputs(
            root.path(), QStringLiteral("QuarterlyValuation"), QStringLiteral("Standard"));
        if (!resolved.ok()) {
            std::cerr << resolved.error.toStdString() << '\n';
            std::exit(1);
        }
        StudyInputs scaled = *resolved;
        const QList<StudyPoint> original = scaled.points;
        const std::int64_t perCopy = AdequacyStudy::pairCount(scaled);
        scaled.points.clear();
        for (std::int64_t copy = 0; copy * perCopy < kWantedPairs; ++copy) {
            for (StudyPoint point : original) {
                point.modelPoint.polNumber += QStringLiteral("-%1").arg(copy);
                scaled.points.append(point);
            }
        }
        return scaled;
    }();
    return inputs;
}

constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kRuns = 5;

struct FastestRun {
    double seconds = std::numeric_limits<double>::infinity();
    double assemblySeconds = 0.0;
};

// One whole study of `inputs` on `threads` threads: its pairs, then the assembly of its result.
FastestRun runStudy(StudyInputs inputs, int threads) {
    using Clock = std::chrono::steady_clock;
    inputs.threads = threads;
    const auto started = Clock::now();
    StudyPartial partial =
        AdequacyStudy::executeRange(inputs, 0, AdequacyStudy::pairCount(inputs), {});
    const auto evaluated = Clock::now();
    QList<StudyPartial> partials; // a braced list would copy the partial's sums
    partials.append(std::move(partial));
    const auto result = AdequacyStudy::assemble(inputs, std::move(partials), {});
    benchmark::DoNotOptimize(result.ok());
    const auto assembled = Clock::now();
    return {std::chrono::duration<double>(assembled - started).count(),
            std::chrono::duration<double>(assembled - evaluated).count()};
}

constexpr int kIndependentStudies = 8;

// The seconds each of kIndependentStudies one-thread studies took, run at once from one start,
// each on its own copy of the points and returns.
std::array<double, kIndependentStudies> runIndependentStudies() {
    std::vector<StudyInputs> copies(kIndependentStudies, scaledInputs());
    for (StudyInputs& copy : copies) {
        copy.points.detach();
        copy.scenarios.detach();
    }
    std::array<double, kIndependentStudies> seconds{};
    std::latch start(kIndependentStudies);
    std::vector<std::jthread> studies;
    for (int i = 0; i < kIndependentStudies; ++i) {
        studies.emplace_back([&, i] {
            start.arrive_and_wait();
            seconds[static_cast<std::size_t>(i)] =
                runStudy(copies[static_cast<std::size_t>(i)], 1).seconds;
        });
    }
    studies.clear();
    return seconds;
}

struct FastestRuns {
    std::map<int, FastestRun> studies; // by thread count
    // The independent studies' summed throughput against the fastest one-thread study's: the
    // best of the turns.
    double independentSpeedup = 0.0;
};

// The fastest run on each thread count, the counts and the independent studies taking turns.
const FastestRuns& fastestRuns() {
    static const FastestRuns fastest = [] {
        FastestRuns runs;
        std::vector<std::array<double, kIndependentStudies>> independent;
        for (int run = 0; run < kRuns; ++run) {
            for (const int threads : kThreadCounts) {
                const FastestRun taken = runStudy(scaledInputs(), threads);
                if (taken.seconds < runs.studies[threads].seconds)
                    runs.studies[threads] = taken;
            }
            independent.push_back(runIndependentStudies());
        }
        const double alone = runs.studies.at(1).seconds;
        for (const auto& seconds : independent) {
            double speedup = 0.0;
            for (const double each : seconds)
                speedup += alone / each;
            runs.independentSpeedup = std::max(runs.independentSpeedup, speedup);
        }
        return runs;
    }();
    return fastest;
}

void studyPairs(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const FastestRun& fastest = fastestRuns().studies.at(threads);
    for (auto _ : state)
        state.SetIterationTime(fastest.seconds);
    const auto pairs = static_cast<double>(AdequacyStudy::pairCount(scaledInputs()));
    state.counters["pairs"] = pairs;
    state.counters["threads"] = threads;
    state.counters["pairs_per_second"] = pairs / fastest.seconds;
    state.counters["assembly_ms"] = fastest.assemblySeconds * 1000.0;
    state.counters["freed_memory_kept"] = kFreedMemoryKept ? 1 : 0;
    state.counters["speedup"] = fastestRuns().studies.at(1).seconds / fastest.seconds;
}

void independentStudies(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(fastestRuns().studies.at(1).seconds);
    state.counters["studies"] = kIndependentStudies;
    state.counters["independent_speedup"] = fastestRuns().independentSpeedup;
    state.counters["study_share"] = fastestRuns().studies.at(1).seconds /
                                    fastestRuns().studies.at(kIndependentStudies).seconds /
                                    fastestRuns().independentSpeedup;
}

} // namespace

BENCHMARK(studyPairs)
    ->Apply([](benchmark::internal::Benchmark* each) {
        for (const int threads : kThreadCounts)
            each->Arg(threads);
    })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

BENCHMARK(independentStudies)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
