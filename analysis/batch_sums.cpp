#include "analysis/batch_sums.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>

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

template <typename Sums> void addBlocks(BatchSums& into, Sums&& other) {
    for (auto& [key, theirs] : other.blocks) {
        BatchSums::Block& mine = into.blocks[key];
        if (mine.fund.empty()) {
            if constexpr (std::is_const_v<std::remove_reference_t<Sums>>)
                mine = theirs;
            else
                mine = std::move(theirs);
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

BatchSums::Block& pairBlock(BatchSums& sums, BatchSums::Key key, std::uint64_t trials,
                            std::uint64_t years) {
    auto [it, created] = sums.blocks.try_emplace(key);
    BatchSums::Block& block = it->second;
    if (created) {
        block.trials = trials;
        block.years = years;
        block.fund.assign(trials * years, 0);
        block.margin.assign(trials * years, 0);
    }
    if (block.trials != trials || block.years != years || block.fund.size() != trials * years ||
        block.margin.size() != trials * years)
        throw std::range_error(kShapeMessage);
    return block;
}

// Adds `cell` to `into` with wrap-around, and says whether the true sum did not fit.
bool addOverflows(std::int64_t& into, std::int64_t cell) {
    const auto sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(into) +
                                               static_cast<std::uint64_t>(cell));
    const bool overflows = ((into ^ sum) & (cell ^ sum)) < 0;
    into = sum;
    return overflows;
}

// The cell of a value in currency: its units rounded half away from zero, as std::round does.
// Truncation is exact below 2^63, and so is the remainder, which decides the rounding; larger
// units are integers already. `fits` says whether the value could be converted at all.
std::int64_t cellOf(double value, bool& fits) {
    const double units = value * BatchSums::kUnitsPerCurrency;
    fits = std::fabs(units) <= kUnitLimit; // false for NaN too
    const double safe = fits ? units : 0.0;
    const auto whole = static_cast<std::int64_t>(safe);
    const double rest = safe - static_cast<double>(whole);
    return whole + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
}

} // namespace

void BatchSums::add(const BatchSums& other) {
    addBlocks(*this, other);
}

void BatchSums::add(BatchSums&& other) {
    addBlocks(*this, std::move(other));
}

BatchSums::PairAdder::PairAdder(BatchSums& sums, Key total, Key product, std::uint64_t trials,
                                std::uint64_t years)
    : years_(years) {
    // Map nodes stay in place, so the first block survives the creation of the second.
    Block& first = pairBlock(sums, total, trials, years);
    Block& second = pairBlock(sums, product, trials, years);
    fund_[0] = first.fund.data();
    fund_[1] = second.fund.data();
    margin_[0] = first.margin.data();
    margin_[1] = second.margin.data();
}

void BatchSums::PairAdder::addTrial(std::uint64_t trial, const double* fund, const double* margin) {
    const std::uint64_t offset = trial * years_;
    bool fits = true;
    bool overflow = false;
    for (std::uint64_t y = 0; y < years_; ++y) {
        bool fundFits = true;
        bool marginFits = true;
        const std::int64_t fundCell = cellOf(fund[y], fundFits);
        const std::int64_t marginCell = cellOf(margin[y], marginFits);
        fits = fits && fundFits && marginFits;
        // Block by block, so that a key given twice receives the cells twice.
        for (int block = 0; block < 2; ++block) {
            overflow = addOverflows(fund_[block][offset + y], fundCell) || overflow;
            overflow = addOverflows(margin_[block][offset + y], marginCell) || overflow;
        }
    }
    outOfRange_ = outOfRange_ || !fits;
    overflow_ = overflow_ || overflow;
}

void BatchSums::PairAdder::finish() const {
    if (outOfRange_)
        throw std::runtime_error("batch value out of range for exact accumulation");
    if (overflow_)
        throw std::runtime_error(kOverflowMessage);
}

} // namespace kivo::analysis
