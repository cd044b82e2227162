#pragma once

#include "engine/mortality_curve.h"

namespace kivo::engine {

struct WholeLifePrice {
    double benefitPresentValue = 0.0;
    double annuityDue = 0.0;
    double netLevelPremium = 0.0;

    bool operator==(const WholeLifePrice&) const = default;
};

// Whole-life assurance of faceAmount paid at the end of the year of death, premiums annually in
// advance, over the years the curve holds. Throws std::invalid_argument for a bad interest or
// face amount, or an empty curve.
WholeLifePrice priceWholeLife(const MortalityCurve& curve, double interest, double faceAmount);

} // namespace kivo::engine
