#pragma once

#include "engine/mortality_curve.h"
#include "engine/policy_terms.h"
#include "engine/scenario_set.h"

#include <optional>

namespace kivo::analysis {

// The smallest annual premium, in whole cents, that keeps at least `confidence` of the trials in
// force at the end of `policyYear`, searched by bisection over [0, maxPremium]. Empty when even
// `maxPremium` falls short. The premium of `terms` is ignored. Engine checks throw.
std::optional<double> solvePremium(const engine::MortalityCurve& charges,
                                   const engine::ScenarioSet& returns,
                                   const engine::PolicyTerms& terms, int policyYear,
                                   double confidence, double maxPremium);

} // namespace kivo::analysis
