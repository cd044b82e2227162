// The trial recursion: nanoseconds per projection step (one trial-year of the account
// recursion) over 10,000 trials x 100 years of a bootstrapped return set. The terms keep every
// trial in force, so each iteration runs exactly trials x years steps ("steps" below); the
// "time_per_step" counter is the time of one step in seconds.
#include "engine/adequacy.h"
#include "engine/mortality_curve.h"
#include "engine/scenario_set.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace kivo::engine;

constexpr std::size_t kTrials = 10000;
constexpr std::size_t kYears = 100;

struct ProjectionWork {
    ScenarioSet scenarios;
    MortalityCurve curve;
    PolicyTerms terms{100000.0, 2500.0, 10000.0};

    ProjectionWork()
        : scenarios(ScenarioSet::bootstrap(
              std::vector<double>{0.21, -0.09, 0.12, 0.04, 0.27, -0.03, 0.08, 0.15, 0.01, 0.06},
              kTrials, kYears, 2024, 0.005, 0)),
          curve(30, gompertzRates()) {}

    // Rates from age 30 rising towards 0.6, never certain death, so the horizon is all years.
    static std::vector<double> gompertzRates() {
        std::vector<double> q(kYears);
        for (std::size_t k = 0; k < kYears; ++k)
            q[k] = std::min(0.0006 * std::exp(0.085 * static_cast<double>(k)), 0.6);
        return q;
    }
};

const ProjectionWork& work() {
    static const ProjectionWork instance;
    return instance;
}

void reportSteps(benchmark::State& state, double stepsPerIteration) {
    state.counters["trials"] = static_cast<double>(kTrials);
    state.counters["years"] = static_cast<double>(kYears);
    state.counters["steps"] = stepsPerIteration;
    // Seconds per step, printed with its SI prefix (e.g. 1.05n for 1.05 ns).
    state.counters["time_per_step"] =
        benchmark::Counter(stepsPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

void simulateAdequacySteps(benchmark::State& state) {
    const ProjectionWork& w = work();
    const unsigned threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        const AdequacyResult result = simulateAdequacy(w.curve, w.scenarios, w.terms, threads);
        if (result.firstLapseYear != 0)
            state.SkipWithError("a trial lapsed: the step count would be wrong");
        benchmark::DoNotOptimize(result.inForce.data());
    }
    reportSteps(state, static_cast<double>(kTrials * kYears));
}

// The premium solver's call: trials in force at the end of the last year.
void countInForceSteps(benchmark::State& state) {
    const ProjectionWork& w = work();
    for (auto _ : state) {
        const unsigned count = countInForce(w.curve, w.scenarios, w.terms, kYears, 1);
        if (count != kTrials)
            state.SkipWithError("a trial lapsed: the step count would be wrong");
        benchmark::DoNotOptimize(count);
    }
    reportSteps(state, static_cast<double>(kTrials * kYears));
}

} // namespace

BENCHMARK(simulateAdequacySteps)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(countInForceSteps)->Unit(benchmark::kMillisecond);
