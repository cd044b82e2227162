#pragma once

namespace kivo::engine {

// The money terms of one account-value policy; each must be finite and not negative.
struct PolicyTerms {
    double faceAmount = 0.0;          // death benefit
    double annualPremium = 0.0;       // paid at the start of every policy year
    double initialAccountValue = 0.0; // account value at the start of the projection

    bool operator==(const PolicyTerms&) const = default;
};

// Throws std::invalid_argument naming the first field, in field order, that is negative (negative
// zero passes) or not finite.
void checkPolicyTerms(const PolicyTerms& terms);

} // namespace kivo::engine
