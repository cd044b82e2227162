#pragma once

#include "engine/mortality_curve.h"
#include "engine/policy_terms.h"
#include "engine/scenario_set.h"
#include "engine/solvency.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kivo::analysis {

// The smallest annual premium, in whole cents, that keeps at least `confidence` of the trials in
// force at the end of `policyYear`, searched by bisection over [0, maxPremium]. Empty when even
// `maxPremium` falls short. The premium of `terms` is ignored, except that `known`, when given,
// is a solvency run of `charges`, `returns` and `terms`, whose lapse years the search starts
// from. `monotoneYears` is engine::monotoneYears(returns). Engine checks throw.
std::optional<double> solvePremium(const engine::MortalityCurve& charges,
                                   const engine::ScenarioSet& returns,
                                   std::span<const std::uint32_t> monotoneYears,
                                   const engine::PolicyTerms& terms, int policyYear,
                                   double confidence, double maxPremium,
                                   const engine::SolvencyResult* known = nullptr);

} // namespace kivo::analysis
