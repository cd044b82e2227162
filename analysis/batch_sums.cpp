#include "analysis/batch_sums.h"

#include <cmath>
#include <stdexcept>

namespace kivo::analysis {

namespace {

constexpr double kUnitLimit = 9e18;
constexpr const char* kShapeMessage = "batch sums with different shapes cannot be combined";
constexpr const char* kOverflowMessage =
    "batch sum overflow: the block is too large for exact 64-bit accumulation";

// Adds `from` into `into` cell by cell; `Error` is the exception type the caller promises.
template <typename Error>
void addCells(std::vector<std::int64_t>& into, const std::vector<std::int64_t>& from) {
    for (std::size_t i = 0; i < into.size(); ++i) {
        if (__builtin_add_overflow(into[i], from[i], &into[i]))
            throw Error(kOverflowMessage);
    }
}

bool cellsFit(const BatchSums::Block& block, const std::vector<std::int64_t>& fund,
              const std::vector<std::int64_t>& margin) {
    return fund.size() == block.fund.size() && margin.size() == block.margin.size();
}

} // namespace

void BatchSums::add(const BatchSums& other) {
    for (const auto& [key, theirs] : other.blocks) {
        Block& mine = blocks[key];
        if (mine.fund.empty()) {
            mine = theirs;
            continue;
        }
        // Cell counts are compared with the shape so that a malformed block can never be read
        // past its end.
        if (mine.trials != theirs.trials || mine.years != theirs.years ||
            !cellsFit(mine, theirs.fund, theirs.margin))
            throw std::range_error(kShapeMessage);
        addCells<std::range_error>(mine.fund, theirs.fund);
        addCells<std::range_error>(mine.margin, theirs.margin);
    }
}

void BatchSums::addPairCells(Key key, std::uint64_t trials, std::uint64_t years,
                             const std::vector<std::int64_t>& fund,
                             const std::vector<std::int64_t>& margin) {
    auto [it, created] = blocks.try_emplace(key);
    Block& block = it->second;
    if (created) {
        block.trials = trials;
        block.years = years;
        block.fund.assign(trials * years, 0);
        block.margin.assign(trials * years, 0);
    }
    if (block.trials != trials || block.years != years || !cellsFit(block, fund, margin))
        throw std::range_error(kShapeMessage);
    addCells<std::runtime_error>(block.fund, fund);
    addCells<std::runtime_error>(block.margin, margin);
}

std::int64_t BatchSums::toUnits(double value) {
    const double units = value * kUnitsPerCurrency;
    if (!std::isfinite(units) || std::fabs(units) > kUnitLimit)
        throw std::runtime_error("batch value out of range for exact accumulation");
    return static_cast<std::int64_t>(std::round(units));
}

} // namespace kivo::analysis
