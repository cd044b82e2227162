#pragma once

#include "engine/mortality_curve.h"
#include "engine/policy_terms.h"
#include "engine/scenario_set.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace kivo::engine {

// Lapses and policies in force by projection year over the trials of one scenario set.
struct AdequacyResult {
    std::size_t trials = 0;
    std::vector<int> inForce; // element y - 1: trials in force at the end of year y
    std::vector<int> lapses;  // element y - 1: trials that lapsed in year y
    int firstLapseYear = 0;   // earliest lapse year of any trial, 0 when none lapsed

    // inForce[policyYear - 1] / trials. Throws std::out_of_range outside the projection.
    double probabilityInForce(int policyYear) const;
    // Sum over the years, in order, of (deaths of year k under `curve` * inForce[k]) / trials.
    double probabilityBenefitPaid(const MortalityCurve& curve) const;
    // First and last 1-based year of the first run of `years` years with the most lapses;
    // (0, 0) when there is none or no lapse at all.
    std::pair<int, int> peakLapseWindow(int years) const;

    // The counts over a horizon of `years` years, one trial per element of `lapseYears`: its
    // 1-based lapse year, each in 0..years, 0 when in force at the end of the horizon.
    static AdequacyResult fromLapseYears(std::size_t years, const std::vector<int>& lapseYears);

    bool operator==(const AdequacyResult&) const = default;
};

// Runs the account recursion of every trial over the horizon of the curve and the set.
// `threads` 0 means the hardware's concurrency; the result is the same for any thread count.
// Throws std::invalid_argument for bad terms.
AdequacyResult simulateAdequacy(const MortalityCurve& curve, const ScenarioSet& scenarios,
                                const PolicyTerms& terms, unsigned threads);

// The number of trials still in force at the end of 1-based `policyYear`. Throws
// std::invalid_argument for bad terms, a policy year below 1 or beyond the horizon.
unsigned countInForce(const MortalityCurve& curve, const ScenarioSet& scenarios,
                      const PolicyTerms& terms, int policyYear, unsigned threads);

} // namespace kivo::engine
