#pragma once

#include "engine/mortality_curve.h"
#include "engine/policy_terms.h"

#include <cstddef>
#include <span>
#include <vector>

namespace kivo::engine {

struct TrialProjection {
    // The account value at the end of each projected year, ending with the lapse year's value.
    std::vector<double> accountValues;
    // The 1-based year in which the account value first fell to 0 or below; 0 when it never did.
    int lapseYear = 0;

    bool operator==(const TrialProjection&) const = default;
};

// min(n, years), cut at the first year whose rate is 1 or more: a year of certain death is never
// projected, since its survivorship credit would divide by zero.
std::size_t projectionHorizon(const MortalityCurve& curve, std::size_t years);

// One trial of the account recursion over `returns`, the trial's row of annual returns.
// Throws std::invalid_argument for bad terms.
TrialProjection projectTrial(const MortalityCurve& curve, std::span<const double> returns,
                             const PolicyTerms& terms);

} // namespace kivo::engine
