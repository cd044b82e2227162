/*
 * Finds the lowest sufficient premium by bisection, asking an InForceSearch at each step whether
 * enough trials stay in force. This relies on a higher premium not reducing that number.
 */
#include "analysis/premium_solver.h"

#include "engine/in_force_search.h"

#include <cmath>
#include <cstdint>

namespace kivo::analysis {

namespace {

constexpr double kCent = 0.01;
constexpr double kCentsPerUnit = 100.0;
constexpr double kTolerance = 1e-9;

} // namespace

std::optional<double> solvePremium(const engine::MortalityCurve& charges,
                                   const engine::ScenarioSet& returns,
                                   std::span<const std::uint32_t> monotoneYears,
                                   const engine::PolicyTerms& terms, int policyYear,
                                   double confidence, double maxPremium,
                                   const engine::SolvencyResult* known) {
    // The tolerance absorbs rounding error: 0.9 of 1000 trials needs 900, not 901 when the product
    // lands a hair above.
    const auto need = static_cast<std::int64_t>(
        std::ceil(std::fma(confidence, static_cast<double>(returns.trials), -kTolerance)));
    engine::InForceSearch search(charges, returns, monotoneYears, terms, policyYear);
    if (known != nullptr)
        search.learn(terms.annualPremium, known->lapseYears);
    const auto reaches = [&](double premium) { return search.reaches(premium, need); };

    if (!reaches(maxPremium))
        return std::nullopt;
    if (reaches(0.0))
        return 0.0;
    double lo = 0.0;
    double hi = maxPremium;
    // `hi` reaches the need and `lo` does not, before and after each step, so the answer is taken
    // from `hi`. Its rounding up to a cent uses the tolerance so that an exact cent stays put.
    while (hi - lo > kCent) {
        const double mid = (lo + hi) * 0.5;
        if (reaches(mid))
            hi = mid;
        else
            lo = mid;
    }
    // Whole cents divided by 100, not multiplied by 0.01: 556 x 0.01 is 5.5600000000000005, while
    // 556 / 100 is the double nearest to 5.56.
    return std::ceil(hi / kCent - kTolerance) / kCentsPerUnit;
}

} // namespace kivo::analysis
