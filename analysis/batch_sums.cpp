#include "analysis/batch_sums.h"

#include "engine/huge_pages.h"
#include "engine/trial_loop_clones.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kivo::analysis {

namespace {

constexpr double kUnitLimit = 9e18;
constexpr const char* kShapeMessage = "batch sums with different shapes cannot be combined";
constexpr const char* kOverflowMessage =
    "batch sum overflow: the block is too large for exact 64-bit accumulation";

// The cells of a block given as raw 8-byte little-endian two's complement.
class ByteCells {
public:
    explicit ByteCells(const char* at) : m_at(at) {}
    std::int64_t operator[](std::size_t i) const {
        const char* cell = m_at + i * sizeof(std::int64_t);
        std::uint64_t bits = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&bits, cell, sizeof bits);
        } else {
            for (std::size_t byte = sizeof bits; byte-- > 0;)
                bits = bits << 8 | static_cast<unsigned char>(cell[byte]);
        }
        return static_cast<std::int64_t>(bits);
    }

private:
    const char* m_at;
};

// The wrap-around sum of two cells; `overflow` turns negative when the true sum does not fit.
inline std::int64_t wrappingSum(std::int64_t a, std::int64_t b, std::int64_t& overflow) {
    const auto sum =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
    overflow |= (a ^ sum) & (b ^ sum);
    return sum;
}

// Adds `cells` (a pointer, or ByteCells) to `into` with wrap-around, setting `cells` to 0 when
// `Clear`; the result is nonzero when a true sum did not fit.
template <bool Clear, typename Cells>
std::int64_t addOverflows(std::int64_t* into, Cells cells, std::size_t count) {
    std::int64_t overflow = 0;
    for (std::size_t i = 0; i < count; ++i) {
        into[i] = wrappingSum(into[i], cells[i], overflow);
        if constexpr (Clear)
            cells[i] = 0;
    }
    return overflow < 0 ? 1 : 0;
}

// Whether adding `cells` to `into` would overflow; changes neither.
template <typename Cells> bool wouldOverflow(const std::vector<std::int64_t>& into, Cells cells) {
    std::int64_t overflow = 0;
    for (std::size_t i = 0; i < into.size(); ++i)
        wrappingSum(into[i], cells[i], overflow);
    return overflow < 0;
}

std::vector<std::int64_t> advisedCopy(const std::vector<std::int64_t>& cells) {
    std::vector<std::int64_t> copy;
    engine::reserveOnHugePages(copy, cells.size());
    copy.assign(cells.begin(), cells.end());
    return copy;
}

std::vector<std::int64_t> advisedCopy(const ByteCells& cells, std::size_t count) {
    std::vector<std::int64_t> copy;
    engine::reserveOnHugePages(copy, count);
    copy.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        copy[i] = cells[i];
    return copy;
}

// A block to add: its shape and where its cells are read from.
template <typename Cells> struct Source {
    std::uint64_t trials;
    std::uint64_t years;
    Cells fund;
    std::size_t fundCells;
    Cells margin;
    std::size_t marginCells;
};

// Throws std::range_error when `theirs` cannot be added to `mine`, a block with cells, for their
// shapes. Cell counts are compared with the shape so that a malformed block can never be read past
// its end.
template <typename Cells>
void checkShape(const BatchSums::Block& mine, const Source<Cells>& theirs) {
    if (mine.trials != theirs.trials || mine.years != theirs.years ||
        theirs.fundCells != mine.fund.size() || theirs.marginCells != mine.margin.size())
        throw std::range_error(kShapeMessage);
}

// Throws as adding `theirs` into the block of `key` would, changing nothing.
template <typename Cells>
void checkSource(const BatchSums& into, BatchSums::Key key, const Source<Cells>& theirs) {
    const auto mine = into.blocks.find(key);
    if (mine == into.blocks.end() || mine->second.fund.empty())
        return;
    checkShape(mine->second, theirs);
    if (wouldOverflow(mine->second.fund, theirs.fund) ||
        wouldOverflow(mine->second.margin, theirs.margin))
        throw std::range_error(kOverflowMessage);
}

// Adds `theirs` into the block of `key`; `takeOver(mine)` fills the block when it is missing.
template <typename Cells, typename TakeOver>
void addSource(BatchSums& into, BatchSums::Key key, const Source<Cells>& theirs,
               const TakeOver& takeOver) {
    BatchSums::Block& mine = into.blocks[key];
    if (mine.fund.empty())
        return takeOver(mine);
    checkShape(mine, theirs);
    if ((addOverflows<false>(mine.fund.data(), theirs.fund, mine.fund.size()) |
         addOverflows<false>(mine.margin.data(), theirs.margin, mine.margin.size())) != 0)
        throw std::range_error(kOverflowMessage);
}

// Adds `theirs` into the block of `key`, taking it over when missing: moved when `Move`, else
// copied into storage advised before its first touch.
Source<const std::int64_t*> sourceOf(const BatchSums::Block& block) {
    return {block.trials,      block.years,         block.fund.data(),
            block.fund.size(), block.margin.data(), block.margin.size()};
}

Source<ByteCells> sourceOf(const BatchSums::BlockBytes& block) {
    return {block.trials,
            block.years,
            ByteCells(block.fund),
            block.fundCells,
            ByteCells(block.margin),
            block.marginCells};
}

template <bool Move, typename Theirs>
void addBlock(BatchSums& into, BatchSums::Key key, Theirs& theirs) {
    const Source<const std::int64_t*> source = sourceOf(theirs);
    addSource(into, key, source, [&theirs](BatchSums::Block& mine) {
        if constexpr (Move)
            mine = std::move(theirs);
        else
            mine = {theirs.trials, theirs.years, advisedCopy(theirs.fund),
                    advisedCopy(theirs.margin)};
    });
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
    for (const auto& [key, theirs] : other.blocks)
        addBlock<false>(*this, key, theirs);
}

void BatchSums::add(BatchSums&& other) {
    for (auto& [key, theirs] : other.blocks)
        addBlock<true>(*this, key, theirs);
}

void BatchSums::checkAdd(const BatchSums& other) const {
    for (const auto& [key, theirs] : other.blocks)
        checkSource(*this, key, sourceOf(theirs));
}

void BatchSums::checkAddBytes(Key key, const BlockBytes& block) const {
    checkSource(*this, key, sourceOf(block));
}

void BatchSums::addBytes(Key key, const BlockBytes& block) {
    const Source<ByteCells> source = sourceOf(block);
    addSource(*this, key, source, [&](Block& mine) {
        mine = {block.trials, block.years, advisedCopy(source.fund, block.fundCells),
                advisedCopy(source.margin, block.marginCells)};
    });
}

void BatchSums::addCodesToTotals() {
    addCodesToTotals([](const std::function<void()>& work) { work(); });
}

namespace {

// One scenario's total: the blocks of its codes in key order (code -1 first, when there), and the
// total they go to, which keeps its own cells when it had them.
struct TotalPlan {
    std::vector<const BatchSums::Block*> codes;
    BatchSums::Block* total = nullptr;
    bool hadCells = false;
};

// Cells a thread adds at once, summed on its stack.
constexpr std::size_t kTotalCellsPerPiece = 8192;

// Cells [first, first + count) of `plan`'s fund or margin total: the codes' cells summed in key
// order into `sum`, as adding block after block does, then added to the total's own cells, or
// taking their place. Nonzero when a sum did not fit.
std::int64_t addTotalCells(const TotalPlan& plan,
                           std::vector<std::int64_t> BatchSums::Block::*cells, std::size_t first,
                           std::size_t count, std::int64_t* sum) {
    std::copy_n((plan.codes.front()->*cells).data() + first, count, sum);
    std::int64_t overflow = 0;
    for (std::size_t code = 1; code < plan.codes.size(); ++code)
        overflow |= addOverflows<false>(sum, (plan.codes[code]->*cells).data() + first, count);
    std::int64_t* total = (plan.total->*cells).data() + first;
    if (plan.hadCells)
        return overflow | addOverflows<false>(total, static_cast<const std::int64_t*>(sum), count);
    std::copy_n(sum, count, total);
    return overflow;
}

} // namespace

void BatchSums::addCodesToTotals(const ThreadRunner& runOnThreads) {
    // Code -1 is taken too: a pair of that code adds to the total both as the total and as its
    // code, so its cells count twice there, as they did when pairs added to both blocks.
    std::map<std::int64_t, std::vector<const Block*>> codesOf;
    for (const auto& [key, block] : blocks)
        codesOf[key.scenario].push_back(&block);
    std::vector<TotalPlan> plans;
    for (const auto& [scenario, codes] : codesOf) {
        const Block& first = *codes.front();
        for (const Block* code : codes) {
            if (code->trials != first.trials || code->years != first.years ||
                code->fund.size() != first.fund.size() ||
                code->margin.size() != first.margin.size())
                throw std::range_error(kShapeMessage);
        }
        const std::size_t fundCells = first.fund.size();
        const std::size_t marginCells = first.margin.size();
        Block& total = blocks[Key{scenario, kTotalCode}];
        const bool hadCells = !total.fund.empty();
        if (!hadCells) {
            total.trials = first.trials;
            total.years = first.years;
            for (auto [cells, count] :
                 {std::pair{&total.fund, fundCells}, {&total.margin, marginCells}}) {
                engine::reserveOnHugePages(*cells, count);
                cells->resize(count);
            }
        }
        plans.push_back({codes, &total, hadCells});
    }

    // The cells in pieces, which the threads take in turn.
    struct Piece {
        const TotalPlan* plan;
        std::vector<std::int64_t> Block::*cells;
        std::size_t first;
        std::size_t count;
    };
    std::vector<Piece> pieces;
    for (const TotalPlan& plan : plans) {
        for (std::vector<std::int64_t> Block::*cells : {&Block::fund, &Block::margin}) {
            const std::size_t size = (plan.total->*cells).size();
            for (std::size_t first = 0; first < size; first += kTotalCellsPerPiece)
                pieces.push_back(
                    {&plan, cells, first, std::min(kTotalCellsPerPiece, size - first)});
        }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> overflowed{false};
    runOnThreads([&] {
        std::array<std::int64_t, kTotalCellsPerPiece> sum;
        for (std::size_t i = next.fetch_add(1); i < pieces.size(); i = next.fetch_add(1)) {
            const Piece& piece = pieces[i];
            if (addTotalCells(*piece.plan, piece.cells, piece.first, piece.count, sum.data()) != 0)
                overflowed.store(true);
        }
    });
    if (overflowed.load())
        throw std::range_error(kOverflowMessage);
}

BatchSums::Block& BatchSums::blockOf(Key key, std::uint64_t trials, std::uint64_t years) {
    auto [it, created] = blocks.try_emplace(key);
    Block& block = it->second;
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

KIVO_TRIAL_LOOP_CLONES
void BatchSums::drainTrials(Block& into, Block& from, std::uint64_t firstTrial,
                            std::uint64_t endTrial) {
    const std::uint64_t first = firstTrial * into.years;
    const std::uint64_t count = (endTrial - firstTrial) * into.years;
    if ((addOverflows<true>(into.fund.data() + first, from.fund.data() + first, count) |
         addOverflows<true>(into.margin.data() + first, from.margin.data() + first, count)) != 0)
        throw std::runtime_error(kOverflowMessage);
}

BatchSums::PairAdder::PairAdder(Block& block)
    : fund_(block.fund.data()), margin_(block.margin.data()), years_(block.years) {}

KIVO_TRIAL_LOOP_CLONES
void BatchSums::PairAdder::addValues(const double* values, std::uint64_t count,
                                     std::int64_t* into) {
    // A few years at a time, so the cells stay in a buffer of this call alone.
    constexpr std::uint64_t kChunk = 64;
    std::int64_t cells[kChunk];
    for (std::uint64_t first = 0; first < count; first += kChunk) {
        const std::size_t chunk = std::min(kChunk, count - first);
        outOfRange_ |= cellsOf(values + first, chunk, cells) != 0;
        overflow_ |= addOverflows<false>(into + first, cells, chunk) != 0;
    }
}

void BatchSums::PairAdder::addTrial(std::uint64_t trial, const double* fund,
                                    std::uint64_t fundYears, const double* margin) {
    const std::uint64_t offset = trial * years_;
    // Fund cells past `fundYears` are 0 and would change nothing.
    addValues(fund, std::min(fundYears, years_), fund_ + offset);
    addValues(margin, years_, margin_ + offset);
}

void BatchSums::PairAdder::finish() const {
    if (outOfRange_)
        throw std::runtime_error("batch value out of range for exact accumulation");
    if (overflow_)
        throw std::runtime_error(kOverflowMessage);
}

} // namespace kivo::analysis
