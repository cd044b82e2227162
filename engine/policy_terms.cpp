/*
 * Guards the money amounts of a policy by passing them one by one through a shared test that
 * throws on failure.
 */
#include "engine/policy_terms.h"

#include <cmath>
#include <stdexcept>

namespace kivo::engine {

namespace {

// The sign test alone would let NaN through, since NaN < 0.0 is false.
void requireAmount(double value, const char* message) {
    // Negative zero compares equal to 0 and passes.
    if (!std::isfinite(value) || value < 0.0)
        throw std::invalid_argument(message);
}

} // namespace

void checkPolicyTerms(const PolicyTerms& terms) {
    requireAmount(terms.faceAmount, "face amount must be finite and non-negative");
    requireAmount(terms.annualPremium, "premium must be finite and non-negative");
    requireAmount(terms.initialAccountValue,
                  "initial account value must be finite and non-negative");
}

} // namespace kivo::engine
