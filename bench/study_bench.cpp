// A whole premium-adequacy study: the fixture project with its points copied until it holds a
// few thousand pairs, at the default 1,000 trials and its 40-year projection, on 1, 2, 4 and 8
// threads, its pairs and then the assembly of its result. The process keeps freed memory as the
// programs do. "pairs_per_second" is the throughput of the fastest of five runs (a run takes a
// tenth of a second on 8 threads, so one run says more about the machine's other work than
// about the study); "speedup" compares it with that of the single-thread runs before it (at
// least 7 on 8 threads is the goal on an idle 8-core machine); "assembly_ms" is the fastest run's
// assembly.
#include "analysis/adequacy_study.h"
#include "bench/support/fixture_copy.h"
#include "core/json_file.h"
#include "engine/freed_memory.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>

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

// Pairs per second of the single-thread run, the base of the speed-up.
double singleThreadRate = 0.0;

void studyPairs(benchmark::State& state) {
    StudyInputs inputs = scaledInputs();
    inputs.threads = static_cast<int>(state.range(0));
    const std::int64_t pairs = AdequacyStudy::pairCount(inputs);
    double fastest = std::numeric_limits<double>::infinity();
    double fastestAssembly = 0.0;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        const auto started = Clock::now();
        StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, pairs, {});
        const auto evaluated = Clock::now();
        QList<StudyPartial> partials; // a braced list would copy the partial's sums
        partials.append(std::move(partial));
        const auto result = AdequacyStudy::assemble(inputs, std::move(partials), {});
        benchmark::DoNotOptimize(result.ok());
        const auto assembled = Clock::now();
        const double seconds = std::chrono::duration<double>(assembled - started).count();
        if (seconds < fastest) {
            fastest = seconds;
            fastestAssembly = std::chrono::duration<double>(assembled - evaluated).count();
        }
    }
    const double rate = static_cast<double>(pairs) / fastest;
    if (inputs.threads == 1)
        singleThreadRate = rate;
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["threads"] = inputs.threads;
    state.counters["pairs_per_second"] = rate;
    state.counters["assembly_ms"] = fastestAssembly * 1000.0;
    state.counters["freed_memory_kept"] = kFreedMemoryKept ? 1 : 0;
    if (singleThreadRate > 0.0)
        state.counters["speedup"] = rate / singleThreadRate;
}

} // namespace

BENCHMARK(studyPairs)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(5)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
