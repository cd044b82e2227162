#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kivo::engine {

// A trials x years matrix of annual investment returns, row-major: the return of 0-based year y
// in trial t is returns[t * years + y]; a return r means growth by the factor 1 + r.
struct ScenarioSet {
    std::size_t trials = 0;
    std::size_t years = 0;
    std::vector<double> returns;

    ScenarioSet() = default;
    // All returns 0.
    ScenarioSet(std::size_t trials, std::size_t years);

    // One inner vector per trial. Throws std::invalid_argument for ragged trials or a return
    // that is not finite or is -100% or less.
    static ScenarioSet fromTrials(const std::vector<std::vector<double>>& trials);

    // Trial t, year y draws history[floor(u * N)] - feeSpread, u the uniform of the Philox block
    // of counter (counterOffset + t, y, 0, 0) keyed by seed. Throws std::invalid_argument for an
    // empty history or a fee spread that is not finite.
    static ScenarioSet bootstrap(std::span<const double> history, std::size_t trials,
                                 std::size_t years, std::uint64_t seed, double feeSpread,
                                 std::size_t counterOffset);

    // The returns of trial t as one contiguous row.
    std::span<const double> row(std::size_t trial) const {
        return {returns.data() + trial * years, years};
    }

    // Compounds every trial's return of 1-based `year` with `shock`. Throws
    // std::invalid_argument before changing anything.
    void applyShock(int year, double shock);

    double arithmeticMean() const;
    double geometricMean() const;

    bool operator==(const ScenarioSet&) const = default;
};

} // namespace kivo::engine
