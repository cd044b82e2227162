#pragma once

#include "engine/policy_terms.h"
#include "engine/scenario_set.h"

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace kivo::engine {

// One projection year of the account: the premium is paid first, the year's return applies to
// the account including it, the cost of insurance q x face is taken at the end of the year (one
// fused multiply-add), and the survivors' account is grossed up by 1 / (1 - q).
inline double accountStep(double account, const PolicyTerms& terms, double yearReturn, double q) {
    return std::fma(-q, terms.faceAmount, (account + terms.annualPremium) * (1.0 + yearReturn)) /
           (1.0 - q);
}

// A trial lapses when its account is no longer positive (0, negative or NaN).
inline bool accountLapsed(double account) {
    return !(account > 0.0);
}

// Writes the 1-based lapse year (0 when in force throughout) of every trial in [begin, end) of
// `scenarios`, run over the years of `q`, to out[0 .. end - begin). `q` must be no longer than
// the set's years and hold no rate of 1 or more. Trials are computed side by side, each with
// exactly the operations of accountStep, so the years equal those of a trial-by-trial loop.
void lapseYears(std::span<const double> q, const ScenarioSet& scenarios, const PolicyTerms& terms,
                std::size_t begin, std::size_t end, int* out);

// The same for the listed trials of `scenarios`: the lapse year of trial trials[i] goes to out[i].
// `block` is working space, reused across calls.
void lapseYearsOfTrials(std::span<const double> q, const ScenarioSet& scenarios,
                        const PolicyTerms& terms, std::span<const std::size_t> trials,
                        std::vector<double>& block, int* out);

} // namespace kivo::engine
