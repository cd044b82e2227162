#include "engine/in_force_search.h"

#include "engine/account_recursion.h"
#include "engine/trial_loop_clones.h"
#include "engine/trial_projection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>

namespace kivo::engine {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Trials projected between two looks at whether the answer is decided.
constexpr std::size_t kTrialsPerStep = 64;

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

// Lists the open trials, in order, in `open`; returns their number. Trials are looked at 64 at a
// time, their states gathered in one word without branches, so that runs of known trials pass at
// once.
KIVO_TRIAL_LOOP_CLONES
std::size_t listOpen(const Bounds& bounds, std::size_t trials, std::size_t* open) {
    constexpr std::size_t kWord = 64;
    std::size_t listed = 0;
    for (std::size_t first = 0; first < trials; first += kWord) {
        const std::size_t count = std::min(kWord, trials - first);
        std::uint64_t marks = 0;
        for (std::size_t i = 0; i < count; ++i)
            marks |= static_cast<std::uint64_t>(bounds.open(first + i) ? 1 : 0) << i;
        for (; marks != 0; marks &= marks - 1)
            open[listed++] = first + static_cast<std::size_t>(std::countr_zero(marks));
    }
    return listed;
}

} // namespace

KIVO_TRIAL_LOOP_CLONES
std::vector<std::uint32_t> monotoneYears(const ScenarioSet& scenarios) {
    // Finite and above -100%.
    const auto keepsMonotone = [](double yearReturn) {
        return (yearReturn > -1.0) & (yearReturn < kInfinity);
    };
    const std::size_t years = scenarios.years;
    std::vector<std::uint32_t> monotone(scenarios.trials);
    for (std::size_t t = 0; t < scenarios.trials; ++t) {
        const double* row = scenarios.row(t).data();
        // Rows seldom hold another return: a first pass without early exit tells which rows need
        // looking into. Its years go in vectors, with flags as wide as the returns so that they
        // need no packing.
        std::int64_t ending = 0;
        for (std::size_t year = 0; year < years; ++year)
            ending |= keepsMonotone(row[year]) ? 0 : 1;
        monotone[t] = static_cast<std::uint32_t>(
            ending == 0 ? years : std::find_if_not(row, row + years, keepsMonotone) - row);
    }
    return monotone;
}

InForceSearch::InForceSearch(const MortalityCurve& curve, const ScenarioSet& scenarios,
                             std::span<const std::uint32_t> monotoneYears, const PolicyTerms& terms,
                             int policyYear)
    : curve_(curve), scenarios_(scenarios), monotoneYears_(monotoneYears), terms_(terms),
      policyYear_(policyYear), horizon_(projectionHorizon(curve, scenarios.years)),
      monotoneNeeded_(static_cast<std::uint32_t>(
          policyYear < 1 ? 0
                         : std::min<std::size_t>(static_cast<std::size_t>(policyYear), horizon_))),
      inForceFrom_(scenarios.trials, kInfinity), lapsedUpTo_(scenarios.trials, -kInfinity),
      open_(scenarios.trials) {
    if (monotoneYears.size() != scenarios.trials)
        throw std::invalid_argument("monotone years do not match the trials");
}

void InForceSearch::learn(double premium, const std::vector<int>& lapseYears) {
    if (lapseYears.size() != scenarios_.trials)
        throw std::invalid_argument("lapse years do not match the trials");
    if (policyYear_ < 1 || horizon_ < static_cast<std::size_t>(policyYear_))
        return;
    for (std::size_t t = 0; t < scenarios_.trials; ++t) {
        if (!monotone(t))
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
    const std::size_t open = listOpen(bounds, scenarios_.trials, open_.data());
    const std::span<const double> q(curve_.q().data(), static_cast<std::size_t>(policyYear_));
    std::size_t done = 0;
    while (inForce < need && inForce + static_cast<std::int64_t>(open - done) >= need) {
        const std::size_t count = std::min(kTrialsPerStep, open - done);
        const std::span<const std::size_t> trials(open_.data() + done, count);
        lapseYears_.resize(count);
        lapseYearsOfTrials(q, scenarios_, terms, trials, block_, lapseYears_.data());
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t t = trials[i];
            const bool stays = lapseYears_[i] == 0;
            inForce += stays ? 1 : 0;
            if (monotone(t))
                (stays ? inForceFrom_[t] : lapsedUpTo_[t]) = premium;
        }
        done += count;
    }
    return inForce >= need;
}

} // namespace kivo::engine
