#pragma once

#include "engine/mortality_curve.h"
#include "engine/policy_terms.h"
#include "engine/scenario_set.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kivo::engine {

// The question a premium search asks again and again: does a premium keep at least `need`
// trials in force at the end of one policy year? Each answer equals countInForce(...) >= need,
// but trials are projected again only where the answer is not yet known. The account of a trial
// can only grow with the premium (every step of the recursion is monotone, and a return above
// -100% multiplies by a positive factor), so a trial in force at one premium is in force at every
// higher one, and one that lapses lapses at every lower one. A trial with a return of -100% or
// below, or not finite, in those years is projected every time. Counting stops once the answer is
// decided.
//
// Keeps references to `curve`, `scenarios` and `monotoneYears`, which must outlive it. Not
// thread-safe.
class InForceSearch {
public:
    // The premium of `terms` is ignored; each question brings its own. `monotoneYears` holds
    // monotoneYears(scenarios), which every search over the scenarios shares. Throws
    // std::invalid_argument when it does not hold one count per trial.
    InForceSearch(const MortalityCurve& curve, const ScenarioSet& scenarios,
                  std::span<const std::uint32_t> monotoneYears, const PolicyTerms& terms,
                  int policyYear);

    // Whether `premium` keeps at least `need` trials in force. Throws as countInForce does, with
    // its messages and in its order: bad terms, a policy year below 1 or beyond the horizon.
    bool reaches(double premium, std::int64_t need);

    // Takes in what a projection of every trial at `premium` found: the lapse year of every trial
    // (0 when it stays in force) of a solvency run of the same curve, scenarios and terms at that
    // premium, which tells which trials stay in force through the policy year. Throws
    // std::invalid_argument for another number of trials; a policy year outside the projection
    // learns nothing (asking throws).
    void learn(double premium, const std::vector<int>& lapseYears);

private:
    // Whether trial t's account is monotone in the premium through the policy year.
    bool monotone(std::size_t t) const { return monotoneYears_[t] >= monotoneNeeded_; }

    const MortalityCurve& curve_;
    const ScenarioSet& scenarios_;
    std::span<const std::uint32_t> monotoneYears_;
    PolicyTerms terms_;
    int policyYear_;
    std::size_t horizon_;
    std::uint32_t monotoneNeeded_;
    // Per trial: the lowest premium known to keep it in force and the highest known to lapse it
    // (infinities while unknown, and always for a trial whose account need not be monotone).
    std::vector<double> inForceFrom_;
    std::vector<double> lapsedUpTo_;
    // Working space reused across questions, sized for every trial once.
    std::vector<std::size_t> open_;
    std::vector<int> lapseYears_;
    std::vector<double> block_;
};

// Per trial of `scenarios`, the number of its first years whose returns are all finite and above
// -100%: through those years the trial's account can only grow with the premium.
std::vector<std::uint32_t> monotoneYears(const ScenarioSet& scenarios);

} // namespace kivo::engine
