/*
 * Turns per-trial lapse years into yearly counts, and those into probabilities and the window of
 * heaviest lapses. Both entry points check the terms first, take the horizon from the curve and
 * the scenario set, and then run the recursion over all trials in chunks. simulateAdequacy covers
 * the whole horizon and tallies the years into an AdequacyResult, whose other methods only read
 * the finished counts. countInForce stops at the requested year and counts zeros directly.
 */
#include "engine/adequacy.h"

#include "engine/account_recursion.h"
#include "engine/trial_projection.h"
#include "engine/trial_split.h"

#include <algorithm>
#include <stdexcept>

namespace kivo::engine {

namespace {

// The lapse year of every trial over the first `years` rates of `curve`, split over threads.
std::vector<int> lapseYearsOfSet(const MortalityCurve& curve, std::size_t years,
                                 const ScenarioSet& scenarios, const PolicyTerms& terms,
                                 unsigned threads) {
    std::vector<int> lapsed(scenarios.trials, 0);
    const std::span<const double> q(curve.q().data(), years);
    forEachTrialChunk(scenarios.trials, threads, [&](std::size_t begin, std::size_t end) {
        // lapseYears writes from out[0], so shifting by `begin` puts trial t in lapsed[t] however
        // the trials are split.
        lapseYears(q, scenarios, terms, begin, end, lapsed.data() + begin);
    });
    return lapsed;
}

} // namespace

AdequacyResult AdequacyResult::fromLapseYears(std::size_t years,
                                              const std::vector<int>& lapseYears) {
    AdequacyResult result;
    result.trials = lapseYears.size();
    // With 3 years and lapse years {0, 2, 2, 3}, lapses becomes {0, 2, 1}, inForce {4, 2, 1} and
    // firstLapseYear 2.
    result.lapses.assign(years, 0);
    for (const int year : lapseYears) {
        if (year <= 0)
            continue;
        ++result.lapses[static_cast<std::size_t>(year - 1)];
        if (result.firstLapseYear == 0 || year < result.firstLapseYear)
            result.firstLapseYear = year;
    }
    result.inForce.resize(years);
    int remaining = static_cast<int>(result.trials);
    for (std::size_t y = 0; y < years; ++y) {
        remaining -= result.lapses[y];
        result.inForce[y] = remaining;
    }
    return result;
}

double AdequacyResult::probabilityInForce(int policyYear) const {
    if (policyYear < 1 || static_cast<std::size_t>(policyYear) > inForce.size() || trials == 0)
        throw std::out_of_range("policy year outside the projection");
    return static_cast<double>(inForce[static_cast<std::size_t>(policyYear - 1)]) /
           static_cast<double>(trials);
}

double AdequacyResult::probabilityBenefitPaid(const MortalityCurve& curve) const {
    if (trials == 0)
        return 0.0;
    const std::vector<double> deaths = curve.deathDistribution();
    // Years beyond the shorter of the two projections add nothing to the sum.
    const std::size_t years = std::min(inForce.size(), deaths.size());
    const double trialCount = static_cast<double>(trials);
    double sum = 0.0;
    for (std::size_t k = 0; k < years; ++k)
        sum += (deaths[k] * static_cast<double>(inForce[k])) / trialCount;
    return sum;
}

std::pair<int, int> AdequacyResult::peakLapseWindow(int years) const {
    if (years <= 0 || lapses.empty() || lapses.size() < static_cast<std::size_t>(years))
        return {0, 0};
    const auto width = static_cast<std::size_t>(years);
    // Below any possible sum, so the first window is always taken; the strict comparison then
    // keeps the earliest of equals. Lapses {0, 2, 1, 1, 2} with a width of 2 give sums 2, 3, 2, 3,
    // hence years (2, 3).
    long long bestSum = -1;
    std::size_t bestStart = 0;
    for (std::size_t start = 0; start + width <= lapses.size(); ++start) {
        long long sum = 0;
        for (std::size_t y = start; y < start + width; ++y)
            sum += lapses[y];
        if (sum > bestSum) {
            bestSum = sum;
            bestStart = start;
        }
    }
    if (bestSum < 1)
        return {0, 0};
    return {static_cast<int>(bestStart) + 1, static_cast<int>(bestStart + width)};
}

AdequacyResult simulateAdequacy(const MortalityCurve& curve, const ScenarioSet& scenarios,
                                const PolicyTerms& terms, unsigned threads) {
    checkPolicyTerms(terms);
    const std::size_t horizon = projectionHorizon(curve, scenarios.years);
    return AdequacyResult::fromLapseYears(
        horizon, lapseYearsOfSet(curve, horizon, scenarios, terms, threads));
}

unsigned countInForce(const MortalityCurve& curve, const ScenarioSet& scenarios,
                      const PolicyTerms& terms, int policyYear, unsigned threads) {
    checkPolicyTerms(terms);
    if (policyYear < 1)
        throw std::invalid_argument("policy year is 1-based");
    const std::size_t horizon = projectionHorizon(curve, scenarios.years);
    if (horizon < static_cast<std::size_t>(policyYear))
        throw std::invalid_argument("policy year is beyond the projection");
    // Only the first policyYear rates are run, so 0 means in force at the end of that year; a
    // trial that would lapse later still counts.
    const std::vector<int> lapsed =
        lapseYearsOfSet(curve, static_cast<std::size_t>(policyYear), scenarios, terms, threads);
    return static_cast<unsigned>(std::count(lapsed.begin(), lapsed.end(), 0));
}

} // namespace kivo::engine
