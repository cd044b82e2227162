#pragma once

#include "engine/mortality_curve.h"

#include <string>
#include <variant>
#include <vector>

namespace kivo::engine {

// The scenario mortality stresses. Field names are the keys of the scenario files.
struct LevelMultiplier {
    double factor = 1.0;
};

// Multiplies the rates of the years whose attained age at the start lies in [fromAge, toAge].
struct AgeBandMultiplier {
    int fromAge = 0;
    int toAge = 0;
    double factor = 1.0;
};

// Adds addPerThousand / 1000 to each listed 1-based policy year, once per listing.
struct Catastrophe {
    double addPerThousand = 0.0;
    std::vector<int> policyYears;
};

// Scales policy year y > fromPolicyYear by (1 - annualRate)^(y - fromPolicyYear).
struct Improvement {
    double annualRate = 0.0;
    int fromPolicyYear = 0;
};

using MortalityTransform =
    std::variant<LevelMultiplier, AgeBandMultiplier, Catastrophe, Improvement>;

// Applies the transforms in list order, then clamps every rate into [0, 1]. Throws
// std::invalid_argument for a bad transform; no partly transformed curve escapes.
MortalityCurve applyTransforms(const MortalityCurve& curve,
                               const std::vector<MortalityTransform>& transforms);

// The one-line text of a transform (at most 159 characters); performs no checks.
std::string describe(const MortalityTransform& transform);

} // namespace kivo::engine
