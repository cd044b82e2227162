#include "engine/in_force_search.h"

#include "engine/account_recursion.h"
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

} // namespace

InForceSearch::InForceSearch(const MortalityCurve& curve, const ScenarioSet& scenarios,
                             const PolicyTerms& terms, int policyYear)
    : curve_(curve), scenarios_(scenarios), terms_(terms), policyYear_(policyYear),
      horizon_(projectionHorizon(curve, scenarios.years)),
      inForceFrom_(scenarios.trials, kInfinity), lapsedUpTo_(scenarios.trials, -kInfinity),
      monotone_(scenarios.trials, true) {
    const std::size_t years =
        policyYear < 1 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(policyYear), horizon_);
    for (std::size_t t = 0; t < scenarios.trials; ++t) {
        const double* row = scenarios.returns.data() + t * scenarios.years;
        monotone_[t] =
            std::all_of(row, row + years, [](double r) { return std::isfinite(r) && r > -1.0; });
    }
}

template <typename InForce> void InForceSearch::learnTrials(double premium, InForce inForce) {
    if (policyYear_ < 1 || horizon_ < static_cast<std::size_t>(policyYear_))
        return;
    for (std::size_t t = 0; t < scenarios_.trials; ++t) {
        if (!monotone_[t])
            continue;
        if (inForce(t))
            inForceFrom_[t] = std::min(inForceFrom_[t], premium);
        else
            lapsedUpTo_[t] = std::max(lapsedUpTo_[t], premium);
    }
}

void InForceSearch::learn(double premium, const std::vector<double>& fundPaths) {
    if (fundPaths.size() != scenarios_.trials * horizon_)
        throw std::invalid_argument("fund paths do not match the trials and the projection");
    const auto year = static_cast<std::size_t>(policyYear_ - 1);
    learnTrials(premium, [&](std::size_t t) { return fundPaths[t * horizon_ + year] > 0.0; });
}

void InForceSearch::learn(double premium, const std::vector<int>& lapseYears) {
    if (lapseYears.size() != scenarios_.trials)
        throw std::invalid_argument("lapse years do not match the trials");
    learnTrials(premium,
                [&](std::size_t t) { return lapseYears[t] == 0 || lapseYears[t] > policyYear_; });
}

bool InForceSearch::reaches(double premium, std::int64_t need) {
    PolicyTerms terms = terms_;
    terms.annualPremium = premium;
    checkPolicyTerms(terms);
    if (policyYear_ < 1)
        throw std::invalid_argument("policy year is 1-based");
    if (horizon_ < static_cast<std::size_t>(policyYear_))
        throw std::invalid_argument("policy year is beyond the projection");

    std::int64_t inForce = 0;
    open_.clear();
    for (std::size_t t = 0; t < scenarios_.trials; ++t) {
        if (premium >= inForceFrom_[t])
            ++inForce;
        else if (!(premium <= lapsedUpTo_[t]))
            open_.push_back(t);
    }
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
            if (monotone_[t])
                (stays ? inForceFrom_[t] : lapsedUpTo_[t]) = premium;
        }
        done += count;
    }
    return inForce >= need;
}

} // namespace kivo::engine
