#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <vector>

namespace kivo::analysis {

// Exact sums of the fund and mortality-margin paths of many pairs, per scenario and product
// code. Cells are signed 64-bit integers in units of 1/10000 of the currency, so adding the
// sums of any split of a study's pairs, in any order, gives the same cells bit for bit.
struct BatchSums {
    // A scenario index of the study's scenario list and a product code; code -1 is the
    // scenario's total over all product codes.
    struct Key {
        std::int64_t scenario = 0;
        int spCode = 0;

        auto operator<=>(const Key&) const = default;
    };

    struct Block {
        std::uint64_t trials = 0;
        std::uint64_t years = 0;
        std::vector<std::int64_t> fund;   // trials x years, index trial * years + year
        std::vector<std::int64_t> margin; // the same for the mortality margin

        bool operator==(const Block&) const = default;
    };

    static constexpr int kTotalCode = -1;
    static constexpr double kUnitsPerCurrency = 10000.0;

    std::map<Key, Block> blocks;

    // Adds every block of `other` into this one. Throws std::range_error when two blocks of one
    // key differ in shape or a cell overflows; this object may then be partly added.
    void add(const BatchSums& other);

    // Adds one pair's cells into the block of `key`, creating it with the given shape and zero
    // cells when missing. Throws std::runtime_error when a cell overflows.
    void addPairCells(Key key, std::uint64_t trials, std::uint64_t years,
                      const std::vector<std::int64_t>& fund,
                      const std::vector<std::int64_t>& margin);

    // A currency amount in batch units, rounded half away from zero. Throws std::runtime_error
    // for a value that is not finite or whose magnitude exceeds 9 x 10^18 units.
    static std::int64_t toUnits(double value);

    bool operator==(const BatchSums&) const = default;
};

} // namespace kivo::analysis
