#include "analysis/batch_sums.h"

#include "engine/huge_pages.h"
#include "engine/trial_loop_clones.h"

#include <algorithm>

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
        for (std::vector<std::int64_t>* cells : {&block.fund, &block.margin}) {
            engine::reserveOnHugePages(*cells, trials * years);
            cells->assign(trials * years, 0);
        }
    }
    if (block.trials != trials || block.years != years || block.fund.size() != trials * years ||
        block.margin.size() != trials * years)
        throw std::range_error(kShapeMessage);
    return block;
}

// Adds `cells` to `into` with wrap-around; the result is nonzero when a true sum did not fit.
std::int64_t addOverflows(std::int64_t* into, const std::int64_t* cells, std::size_t count) {
    std::int64_t overflow = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t cell = cells[i];
        const auto sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(into[i]) +
                                                   static_cast<std::uint64_t>(cell));
        overflow |= (into[i] ^ sum) & (cell ^ sum);
        into[i] = sum;
    }
    return overflow < 0 ? 1 : 0;
}

// The cells of values in currency: their units rounded half away from zero, as std::round does.
// Truncation is exact below 2^63, and so is the remainder, which decides the rounding; larger
// units are integers already. The result is nonzero when a value could not be converted (not
// finite, or beyond the limit); its cell is then 0.
std::int64_t cellsOf(const double* values, std::size_t count, std::int64_t* cells) {
    std::int64_t refused = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double units = values[i] * BatchSums::kUnitsPerCurrency;
        const bool fits = std::fabs(units) <= kUnitLimit; // false for NaN too
        const double safe = fits ? units : 0.0;
        const auto whole = static_cast<std::int64_t>(safe);
        const double rest = safe - static_cast<double>(whole);
        cells[i] = whole + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
        refused |= fits ? 0 : 1;
    }
    return refused;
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

KIVO_TRIAL_LOOP_CLONES
void BatchSums::PairAdder::addValues(const double* values, std::uint64_t count,
                                     std::int64_t* const into[2]) {
    // A few years at a time, so the cells stay in a buffer of this call alone.
    constexpr std::uint64_t kChunk = 64;
    std::int64_t cells[kChunk];
    for (std::uint64_t first = 0; first < count; first += kChunk) {
        const std::size_t chunk = std::min(kChunk, count - first);
        outOfRange_ |= cellsOf(values + first, chunk, cells) != 0;
        // Block by block, so that a key given twice receives the cells twice.
        overflow_ |= (addOverflows(into[0] + first, cells, chunk) |
                      addOverflows(into[1] + first, cells, chunk)) != 0;
    }
}

void BatchSums::PairAdder::addTrial(std::uint64_t trial, const double* fund,
                                    std::uint64_t fundYears, const double* margin) {
    const std::uint64_t offset = trial * years_;
    std::int64_t* const fundRows[2] = {fund_[0] + offset, fund_[1] + offset};
    std::int64_t* const marginRows[2] = {margin_[0] + offset, margin_[1] + offset};
    // Fund cells past `fundYears` are 0 and would change nothing.
    addValues(fund, std::min(fundYears, years_), fundRows);
    addValues(margin, years_, marginRows);
}

void BatchSums::PairAdder::finish() const {
    if (outOfRange_)
        throw std::runtime_error("batch value out of range for exact accumulation");
    if (overflow_)
        throw std::runtime_error(kOverflowMessage);
}

} // namespace kivo::analysis
