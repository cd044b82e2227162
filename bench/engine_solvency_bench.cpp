// One solvency simulation of one policy at the study defaults: 1,000 trials, 120 projection
// years, comorbidity draws on, paths kept, with and without bands (a study computes bands only
// for at most 200 pairs). Work size: "trials" x "years" per iteration.
#include "engine/solvency.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace kivo::engine;

constexpr std::size_t kTrials = 1000;
constexpr std::size_t kYears = 120;

MortalityCurve rates(int issueAge, double scale) {
    std::vector<double> q(kYears);
    for (std::size_t k = 0; k < kYears; ++k)
        q[k] = std::min(scale * 0.0005 * std::exp(0.08 * static_cast<double>(k)), 0.95);
    return MortalityCurve(issueAge, q);
}

void simulateSolvencyOnePolicy(benchmark::State& state) {
    const bool computeBands = state.range(0) != 0;
    const MortalityCurve charges = rates(35, 1.1);
    const MortalityCurve experience = rates(35, 1.0);
    const ScenarioSet scenarios = ScenarioSet::bootstrap(
        std::vector<double>{0.21, -0.09, 0.12, 0.04, 0.27, -0.03, 0.08, 0.15, 0.01, 0.06}, kTrials,
        kYears, 7, 0.005, 0);
    const PolicyTerms terms{250000.0, 4000.0, 20000.0};
    const ComorbidityUncertainty comorbidity{0.25, 1, 0x5EEDu};
    for (auto _ : state) {
        SolvencyResult result = simulateSolvency(charges, experience, scenarios, terms, comorbidity,
                                                 true, computeBands);
        benchmark::DoNotOptimize(result.fundPaths.data());
    }
    state.counters["trials"] = static_cast<double>(kTrials);
    state.counters["years"] = static_cast<double>(kYears);
    state.counters["bands"] = computeBands ? 1 : 0;
}

} // namespace

BENCHMARK(simulateSolvencyOnePolicy)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
