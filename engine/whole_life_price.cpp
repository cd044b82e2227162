/*
 * Prices a policy in one pass over the rates, carrying the survival probability and the discount
 * factor that both sums are built from.
 */
#include "engine/whole_life_price.h"

#include <cmath>
#include <stdexcept>

namespace kivo::engine {

WholeLifePrice priceWholeLife(const MortalityCurve& curve, double interest, double faceAmount) {
    // NaN compares false with everything, so the range test alone would let it through.
    if (!std::isfinite(interest) || interest <= -1.0)
        throw std::invalid_argument("interest must be finite and greater than -100%");
    if (!std::isfinite(faceAmount) || faceAmount < 0.0)
        throw std::invalid_argument("face amount must be finite and non-negative");
    if (curve.q().empty())
        throw std::invalid_argument("mortality curve is empty");

    const double v = 1.0 / (1.0 + interest);
    double survival = 1.0;
    double discount = 1.0; // v^k
    double annuity = 0.0;
    double assurance = 0.0;
    for (const double rate : curve.q()) {
        // The order matters: the premium is discounted to the start of the year, the benefit to
        // its end, and both use the survival before this year's deaths.
        annuity = std::fma(discount, survival, annuity);
        discount = v * discount;
        assurance = std::fma(discount * survival, rate, assurance);
        survival = survival * (1.0 - rate);
    }

    WholeLifePrice price;
    price.benefitPresentValue = faceAmount * assurance;
    price.annuityDue = annuity;
    price.netLevelPremium = annuity > 0.0 ? faceAmount * assurance / annuity : 0.0;
    return price;
}

} // namespace kivo::engine
