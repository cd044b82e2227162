#include "engine/in_force_search.h"

#include "engine/account_recursion.h"
#include "engine/trial_loop_clones.h"
#include "engine/trial_projection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>

namespace kivo::engine {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Trials projected between two looks at whether the answer is decided.
constexpr std::size_t kTrialsPerStep = 64;

// Marks the trials whose returns in the first `years` years are all finite and above -100%, the
// trials whose accounts are monotone in the premium.
KIVO_TRIAL_LOOP_CLONES
void markMonotone(const ScenarioSet& scenarios, std::size_t years, std::uint8_t* monotone) {
    for (std::size_t t = 0; t < scenarios.trials; ++t) {
        const double* row = scenarios.returns.data() + t * scenarios.years;
        // No early exit, so that the years go in vectors.
        std::uint8_t all = 1;
        for (std::size_t year = 0; year < years; ++year)
            all &= static_cast<std::uint8_t>((row[year] > -1.0) & (row[year] < kInfinity));
        monotone[t] = all;
    }
}

// What is known of each trial at `premium`: kept in force from inForceFrom[t] on, lapsed up to
// lapsedUpTo[t].
struct Bounds {
    double premium;
    const double* inForceFrom;
    const double* lapsedUpTo;

    bool kept(std::size_t t) const { return premium >= inForceFrom[t]; }
    bool open(std::size_t t) const { return !(kept(t) | (premium <= lapsedUpTo[t])); }
};

struct KnownCounts {
    std::int64_t inForce;
    std::int64_t open;
};

// Both passes over the trials are free of branches on them.
KIVO_TRIAL_LOOP_CLONES
KnownCounts countKnown(const Bounds& bounds, std::size_t trials) {
    KnownCounts counts{0, 0};
    for (std::size_t t = 0; t < trials; ++t) {
        counts.inForce += bounds.kept(t) ? 1 : 0;
        counts.open += bounds.open(t) ? 1 : 0;
    }
    return counts;
}

// Lists the open trials in `open`; returns their number.
KIVO_TRIAL_LOOP_CLONES
std::size_t listOpen(const Bounds& bounds, std::size_t trials, std::size_t* open) {
    std::size_t listed = 0;
    for (std::size_t t = 0; t < trials; ++t) {
        open[listed] = t;
        listed += bounds.open(t) ? 1 : 0;
    }
    return listed;
}

} // namespace

InForceSearch::InForceSearch(const MortalityCurve& curve, const ScenarioSet& scenarios,
                             const PolicyTerms& terms, int policyYear)
    : curve_(curve), scenarios_(scenarios), terms_(terms), policyYear_(policyYear),
      horizon_(projectionHorizon(curve, scenarios.years)),
      inForceFrom_(scenarios.trials, kInfinity), lapsedUpTo_(scenarios.trials, -kInfinity),
      monotone_(scenarios.trials) {
    const std::size_t years =
        policyYear < 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(policyYear), horizon_);
    markMonotone(scenarios, years, monotone_.data());
}

void InForceSearch::learn(double premium, const std::vector<int>& lapseYears) {
    if (lapseYears.size() != scenarios_.trials)
        throw std::invalid_argument("lapse years do not match the trials");
    if (policyYear_ < 1 || horizon_ < static_cast<std::size_t>(policyYear_))
        return;
    for (std::size_t t = 0; t < scenarios_.trials; ++t) {
        if (monotone_[t] == 0)
            continue;
        if (lapseYears[t] == 0 || lapseYears[t] > policyYear_)
            inForceFrom_[t] = std::min(inForceFrom_[t], premium);
        else
            lapsedUpTo_[t] = std::max(lapsedUpTo_[t], premium);
    }
}

bool InForceSearch::reaches(double premium, std::int64_t need) {
    PolicyTerms terms = terms_;
    terms.annualPremium = premium;
    checkPolicyTerms(terms);
    if (policyYear_ < 1)
        throw std::invalid_argument("policy year is 1-based");
    if (horizon_ < static_cast<std::size_t>(policyYear_))
        throw std::invalid_argument("policy year is beyond the projection");

    // Trials whose answer is known count at once; the others are listed only when the known ones
    // leave the answer open.
    const Bounds bounds{premium, inForceFrom_.data(), lapsedUpTo_.data()};
    const KnownCounts counts = countKnown(bounds, scenarios_.trials);
    std::int64_t inForce = counts.inForce;
    if (inForce >= need || inForce + counts.open < need)
        return inForce >= need;
    open_.resize(scenarios_.trials);
    open_.resize(listOpen(bounds, scenarios_.trials, open_.data()));
    const std::span<const double> q(curve_.q().data(), static_cast<std::size_t>(policyYear_));
    std::size_t done = 0;
    while (inForce < need && inForce + static_cast<std::int64_t>(open_.size() - done) >= need) {
        const std::size_t count = std::min(kTrialsPerStep, open_.size() - done);
        const std::span<const std::size_t> trials(open_.data() + done, count);
        lapseYears_.resize(count);
        lapseYearsOfTrials(q, scenarios_, terms, trials, block_, lapseYears_.data());
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t t = trials[i];
            const bool stays = lapseYears_[i] == 0;
            inForce += stays ? 1 : 0;
            if (monotone_[t] != 0)
                (stays ? inForceFrom_[t] : lapsedUpTo_[t]) = premium;
        }
        done += count;
    }
    return inForce >= need;
}

} // namespace kivo::engine
