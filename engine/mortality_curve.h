#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace kivo::engine {

// The decimal death rates of one life by policy year. Every curve in the system passed the
// constructor's checks, so the rest of the engine may rely on 0 <= issueAge <= 130 and finite
// rates in [0, 1].
class MortalityCurve {
public:
    // Throws std::invalid_argument for an issue age outside 0..130 or a rate outside [0, 1].
    MortalityCurve(int issueAge, std::vector<double> q);

    // Rates given per thousand, divided by 1000 before the constructor's checks.
    static MortalityCurve fromPerThousand(int issueAge, const std::vector<double>& perThousand);

    int issueAge() const { return issueAge_; }
    const std::vector<double>& q() const { return q_; }

    // l[0..n]: l[0] = 1, l[k + 1] = l[k] * (1 - q[k]).
    std::vector<double> survivorship() const;
    // n values: l[k] * q[k], the probability of dying in policy year k + 1.
    std::vector<double> deathDistribution() const;
    // l[1] + ... + l[n] in that order; 0 without rates.
    double curtateLifeExpectancy() const;
    // The first policy year k with l[k] <= 0.5, if any.
    std::optional<int> medianDeathPolicyYear() const;
    // The first min(years, n) rates at the same issue age.
    MortalityCurve truncated(std::size_t years) const;
    // The same life seen min(years, n) years later; fails like the constructor past age 130.
    MortalityCurve advanced(std::size_t years) const;

    bool operator==(const MortalityCurve&) const = default;

private:
    int issueAge_;
    std::vector<double> q_;
};

} // namespace kivo::engine
