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
#include "bench/support/small_study.h"
#include "engine/freed_memory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <vector>

namespace {

using namespace kivo::analysis;
using kivo::bench::kIndependentStudies;
using kivo::bench::smallStudyInputs;

// Set as the programs set it at start-up, before any study runs.
const bool kFreedMemoryKept = kivo::engine::keepFreedMemory();

constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kRuns = 5;

struct FastestRun {
    double seconds = std::numeric_limits<double>::infinity();
    double assemblySeconds = 0.0;
};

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
                const kivo::bench::StudyTiming taken =
                    kivo::bench::timeStudy(smallStudyInputs(), threads);
                if (taken.seconds < runs.studies[threads].seconds)
                    runs.studies[threads] = {taken.seconds, taken.assemblySeconds};
            }
            independent.push_back(kivo::bench::runIndependentStudies());
        }
        const double alone = runs.studies.at(1).seconds;
        for (const auto& seconds : independent)
            runs.independentSpeedup = std::max(runs.independentSpeedup,
                                               kivo::bench::independentSpeedup(alone, seconds));
        return runs;
    }();
    return fastest;
}

void studyPairs(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const FastestRun& fastest = fastestRuns().studies.at(threads);
    for (auto _ : state)
        state.SetIterationTime(fastest.seconds);
    const auto pairs = static_cast<double>(AdequacyStudy::pairCount(smallStudyInputs()));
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
