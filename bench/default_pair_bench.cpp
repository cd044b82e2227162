// The default pair of a premium-adequacy study, on one thread: issue age 40, 5 years in force,
// Makeham mortality (A = 0.00022, B = 2.7e-6, c = 1.124) to age 130, 1,000 bootstrapped trials
// of 120 years, 1% a year improvement, comorbidity spread 0.1, targets "Age 85" and "Year 20"
// with premiums solved up to 250,000 (a horizon of 86 years). Each case runs the pair in a study
// of 1, 100 or 300 copies (each copy its own policy, so its own comorbidity draws; rows carry
// bands up to 200 pairs) or once with 100,000 trials. A study is timed whole: its pairs, then the
// assembly of its result (aggregates and the bands of its batch sums). The process keeps freed
// memory as the programs do, and each case first runs its study once untimed, as a program that
// has run a study before; "first_study_ms" is that first run, whose fresh buffers fault in their
// pages. Reported: "ms_per_pair", the whole study's time per pair, "goal_ratio", that time against
// its goal (at most 1 is met), "pairs_ms" and "assembly_ms", the study's two parts, and
// "peak_MB", the process's peak while the pairs run. A last case measures the memory of workers
// meeting 32 product codes, and `bands` times the percentile bands of the pair's own fund and
// margin paths alone.
#include "analysis/adequacy_study.h"
#include "analysis/pair_evaluation.h"
#include "bench/support/peak_memory.h"
#include "engine/freed_memory.h"
#include "engine/mortality_transform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <utility>

namespace {

using namespace kivo::analysis;

// Set as the programs set it at start-up, before any study runs.
const bool kFreedMemoryKept = kivo::engine::keepFreedMemory();

constexpr int kIssueAge = 40;
constexpr int kMaximumAge = 130;

// Makeham's law integrated over each year of age: q = 1 - exp(-(A + B c^x (c - 1) / ln c)).
std::vector<double> makehamRates(int issueAge) {
    constexpr double a = 0.00022;
    constexpr double b = 2.7e-6;
    constexpr double c = 1.124;
    std::vector<double> q;
    for (int age = issueAge; age <= kMaximumAge; ++age)
        q.push_back(-std::expm1(-(a + b * std::pow(c, age) * (c - 1.0) / std::log(c))));
    return q;
}

// Thirty years of annual total returns.
const std::vector<double> kHistory{0.019,  0.098, -0.045, -0.075, 0.211,  0.134, -0.091, -0.118,
                                   -0.221, 0.287, 0.109,  0.049,  0.158,  0.055, -0.370, 0.265,
                                   0.151,  0.021, 0.160,  0.324,  0.137,  0.014, 0.120,  0.218,
                                   -0.044, 0.315, 0.184,  0.287,  -0.181, 0.263};

StudyInputs defaultStudy(int pairs, int trials, int codes = 1) {
    StudyInputs inputs;
    inputs.runPlan = QStringLiteral("Default");
    inputs.runConfig = QStringLiteral("Default");
    for (int i = 0; i < pairs; ++i) {
        StudyPoint point;
        point.product = QStringLiteral("UniversalLife");
        point.modelPoint.spCode = 1 + i % codes;
        point.modelPoint.polNumber = QStringLiteral("P%1").arg(i);
        point.modelPoint.ageAtEntry = kIssueAge;
        point.modelPoint.sumAssured = 100000.0;
        point.modelPoint.annualPrem = 1200.0;
        point.modelPoint.durationIfM = 60;
        point.modelPoint.fundValue = 6000.0;
        inputs.points.append(point);
    }
    ResolvedScenario scenario;
    scenario.name = QStringLiteral("Bootstrap");
    scenario.economicModel = QStringLiteral("bootstrap");
    scenario.baseTable = QStringLiteral("Makeham");
    scenario.transforms = {kivo::engine::Improvement{0.01, 0}};
    scenario.returns = kivo::engine::ScenarioSet::bootstrap(
        kHistory, static_cast<std::size_t>(trials), 120, 20240101, 0.0025, 0);
    scenario.appliesTo = QStringLiteral("both");
    inputs.scenarios = {scenario};
    MortalityTableData table;
    table.name = scenario.baseTable;
    table.rates.insert(MortalityTableData::key({}, {}, kIssueAge), makehamRates(kIssueAge));
    inputs.mortality.insert(table.name, table);
    inputs.targets = {StudyTarget{QStringLiteral("Age 85"), 85, 0},
                      StudyTarget{QStringLiteral("Year 20"), 0, 20}};
    inputs.confidence = 0.9;
    inputs.maxPremium = 250000.0;
    inputs.projectionYears = 120;
    inputs.trials = trials;
    inputs.threads = 1;
    inputs.comorbidityLogSd = 0.1;
    inputs.comorbiditySeed = 7;
    return inputs;
}

void defaultPair(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    const int trials = static_cast<int>(state.range(1));
    const double goalMs = static_cast<double>(state.range(2)) / 1000.0;
    const StudyInputs inputs = defaultStudy(pairs, trials);
    double peak = 0.0;
    // The seconds of a study's pairs and of its assembly.
    const auto runStudy = [&inputs, pairs, &peak] {
        using Clock = std::chrono::steady_clock;
        kivo::bench::resetPeak();
        const auto started = Clock::now();
        StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, pairs, {});
        const auto evaluated = Clock::now();
        peak = std::max(peak, kivo::bench::peakMegabytes());
        QList<StudyPartial> partials; // a braced list would copy the partial's sums
        partials.append(std::move(partial));
        const auto result = AdequacyStudy::assemble(inputs, std::move(partials), {});
        benchmark::DoNotOptimize(result.ok());
        const auto assembled = Clock::now();
        return std::pair{std::chrono::duration<double>(evaluated - started).count(),
                         std::chrono::duration<double>(assembled - evaluated).count()};
    };
    const auto [firstPairs, firstAssembly] = runStudy();
    double pairSeconds = 0.0;
    double assemblySeconds = 0.0;
    for (auto _ : state) {
        const auto [pairsPart, assemblyPart] = runStudy();
        pairSeconds += pairsPart;
        assemblySeconds += assemblyPart;
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double msPerPair =
        (pairSeconds + assemblySeconds) * 1000.0 / (static_cast<double>(pairs) * iterations);
    state.counters["pairs"] = pairs;
    state.counters["trials"] = trials;
    state.counters["bands"] = pairs <= 200 ? 1 : 0;
    state.counters["ms_per_pair"] = msPerPair;
    state.counters["peak_MB"] = peak;
    state.counters["goal_ratio"] = msPerPair / goalMs;
    state.counters["first_study_ms"] = (firstPairs + firstAssembly) * 1000.0;
    state.counters["pairs_ms"] = pairSeconds * 1000.0 / iterations;
    state.counters["assembly_ms"] = assemblySeconds * 1000.0 / iterations;
    state.counters["freed_memory_kept"] = kFreedMemoryKept ? 1 : 0;
}

// Memory of workers that meet many product codes: 128 pairs of 32 codes (each code four times,
// spread over the workers), 100,000 trials, 10 projection years, on 8 threads. Each key's blocks
// hold 2 x 8 x trials x years bytes ("one_key_MB"); the result holds 33 keys ("result_MB"), and
// "peak_MB" above the result and the returns is what the workers hold in flight.
void manyCodes(benchmark::State& state) {
    constexpr int kCodes = 32;
    constexpr int kPairs = 4 * kCodes;
    constexpr int kTrials = 100000;
    constexpr double kYears = 10.0;
    StudyInputs inputs = defaultStudy(kPairs, kTrials, kCodes);
    inputs.projectionYears = static_cast<std::uint64_t>(kYears);
    inputs.threads = 8;
    double peak = 0.0;
    for (auto _ : state) {
        kivo::bench::resetPeak();
        StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, kPairs, {});
        benchmark::DoNotOptimize(partial.sums.blocks.size());
        peak = std::max(peak, kivo::bench::peakMegabytes());
    }
    const double oneKey = 2.0 * 8.0 * kTrials * kYears / (1024.0 * 1024.0);
    state.counters["codes"] = kCodes;
    state.counters["trials"] = kTrials;
    state.counters["threads"] = inputs.threads;
    state.counters["peak_MB"] = peak;
    state.counters["one_key_MB"] = oneKey;
    state.counters["result_MB"] = (kCodes + 1) * oneKey;
    state.counters["returns_MB"] = 8.0 * kTrials * 120.0 / (1024.0 * 1024.0);
}

// The fund and margin bands of the default pair's paths (86 years), with one selection reused as
// a worker does: "us_per_pair" for both bands, "ns_per_value" per trial and year.
void bands(benchmark::State& state) {
    const int trials = static_cast<int>(state.range(0));
    const StudyInputs inputs = defaultStudy(1, trials);
    PairWorkspace workspace;
    evaluatePair(inputs, 0, 1, workspace, nullptr);
    const kivo::engine::SolvencyResult& paths = workspace.solvency;
    const std::size_t years = paths.adequacy.inForce.size();
    const auto count = static_cast<std::size_t>(trials);
    kivo::engine::BandSelection selection;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(selection.percentiles(paths.fundPaths, count, years));
        benchmark::DoNotOptimize(selection.percentiles(paths.marginPaths, count, years));
        seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["years"] = static_cast<double>(years);
    state.counters["us_per_pair"] = seconds * 1e6 / iterations;
    state.counters["ns_per_value"] =
        seconds * 1e9 / (iterations * 2.0 * static_cast<double>(count * years));
}

} // namespace

BENCHMARK(bands)
    ->ArgName("trials")
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK(manyCodes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Arguments: pairs, trials, goal in microseconds per pair.
BENCHMARK(defaultPair)
    ->ArgNames({"pairs", "trials", "goal_us"})
    ->Args({1, 1000, 3000})
    ->Args({100, 1000, 2000})
    ->Args({300, 1000, 1000})
    ->Args({1, 100000, 1000000})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
