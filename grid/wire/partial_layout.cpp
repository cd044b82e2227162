/*
 * Decides which blocks of sums a range of pairs must bring and what shape each has, and moves
 * cells between vectors and little-endian bytes. A reader takes the keys from expectedBlocks,
 * passes each block through addBlock and finishes with missingBlock, which relies on the refusals
 * made before it. Both forms of addBlock share checkBlock and differ in what they store: one
 * copies the cells into vectors, the other passes on pointers into the received bytes.
 */
#include "grid/wire/partial_layout.h"

#include "analysis/adequacy_study.h"

#include <QtEndian>

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

namespace kivo::grid {

namespace {

using analysis::BatchSums;

// Bounds trials, years and their product alike. At 8 bytes a cell, the largest product gives 2^34
// bytes, so the size computed in checkBlock cannot overflow 64 bits.
constexpr std::int64_t kCellLimit = std::int64_t{1} << 31;

// The cells of a byte string in order, wherever its bytes lie; lets a vector be filled straight
// from the bytes instead of zeroed and then overwritten.
class CellIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::int64_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::int64_t;

    explicit CellIterator(const char* at) : m_at(at) {}
    std::int64_t operator*() const { return qFromLittleEndian<std::int64_t>(m_at); }
    CellIterator& operator++() {
        m_at += cellBytes;
        return *this;
    }
    // With the random access tag, this lets the vector learn its length up front and allocate
    // once: 24 bytes apart is 3 cells.
    difference_type operator-(const CellIterator& other) const {
        return (m_at - other.m_at) / cellBytes;
    }
    bool operator==(const CellIterator& other) const = default;

private:
    const char* m_at;
};

// The length must be a multiple of cellBytes, or the iterator would step past the end without ever
// equalling it; checkBlock ensures this. The braces select the vector's range constructor, as a
// CellIterator does not convert to a cell.
std::vector<std::int64_t> cellsOf(QByteArrayView bytes) {
    return {CellIterator(bytes.data()), CellIterator(bytes.data() + bytes.size())};
}

bool within(const std::optional<std::int64_t>& value, std::int64_t least, std::int64_t most) {
    return value && *value >= least && *value <= most;
}

} // namespace

void writeCells(const std::vector<std::int64_t>& cells, char* out) {
    // An empty vector may have a null data(), so the conversion is skipped. Otherwise `out` needs
    // room for cellBytes per cell.
    if (!cells.empty())
        qToLittleEndian<std::int64_t>(cells.data(), static_cast<qsizetype>(cells.size()), out);
}

bool isValidPairRange(std::int64_t first, std::int64_t end, const analysis::StudyInputs& study) {
    // `end` is exclusive, so `first` equal to `end` is a valid, empty range.
    return first >= 0 && end >= first && end <= analysis::AdequacyStudy::pairCount(study);
}

RowShape scenarioShape(const analysis::StudyInputs& study, std::int64_t scenario) {
    const engine::ScenarioSet& returns = study.scenarios[scenario].returns;
    // The shorter horizon wins: returns over 50 years in a study projecting 30 give 30. `scenario`
    // is used as an index unchecked, so callers must have validated it.
    const std::uint64_t years = std::min<std::uint64_t>(returns.years, study.projectionYears);
    return {static_cast<std::int64_t>(returns.trials),
            static_cast<qsizetype>(
                std::min<std::uint64_t>(years, std::numeric_limits<qsizetype>::max())),
            study.targets.size()};
}

std::set<BatchSums::Key> expectedBlocks(const analysis::StudyInputs& study, std::int64_t first,
                                        std::int64_t end) {
    std::set<BatchSums::Key> keys;
    const std::int64_t points = study.points.size();
    // Pairs run through all points of one scenario before the next. With 3 points, the range 2 to
    // 5 covers point 2 of scenario 0 and points 0 and 1 of scenario 1. Each scenario touched adds
    // its total once, and points sharing a code share a key.
    for (std::int64_t pair = first; pair < end; ++pair) {
        const std::int64_t scenario = pair / points;
        keys.insert({scenario, BatchSums::kTotalCode});
        keys.insert({scenario, study.points[pair % points].modelPoint.spCode});
    }
    return keys;
}

namespace {

// Checks `block` against the study and the blocks of `received`: the empty text and the block's
// key, or the failure text.
template <typename Blocks>
QString checkBlock(const ReceivedBlock& block, const analysis::StudyInputs& study,
                   const std::set<BatchSums::Key>& expected, const Blocks& received,
                   BatchSums::Key& key) {
    // Both at least 1 and at most 2^31, so the product is exact in 64 bits.
    if (!within(block.trials, 1, kCellLimit) || !within(block.years, 1, kCellLimit) ||
        *block.trials * *block.years > kCellLimit)
        return QStringLiteral("Result block has an invalid shape.");
    const std::int64_t cells = *block.trials * *block.years;
    // 1000 trials by 30 years need exactly 240000 bytes in each string. cellsOf and the shared
    // cell count in addBlock depend on this.
    if (block.fund.size() != cells * cellBytes || block.margin.size() != cells * cellBytes)
        return QStringLiteral("Result block has the wrong size.");
    if (!block.scenario ||
        !within(block.spCode, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
        return QStringLiteral("Result block has an invalid key.");
    // The range check above must precede this cast: a code of 2^32 + 5 could otherwise wrap to 5
    // and match another product's key.
    key = {*block.scenario, static_cast<int>(*block.spCode)};
    if (!expected.contains(key))
        return QStringLiteral("Result block has an invalid key.");
    // Only a key found in `expected` reaches this point, which keeps the scenario index within the
    // study when the set was built from it.
    const RowShape shape = scenarioShape(study, key.scenario);
    if (*block.trials != shape.trials || *block.years != shape.years)
        return QStringLiteral("Result block has an invalid shape.");
    // Without this test, emplace would quietly ignore the second block.
    if (received.contains(key))
        return QStringLiteral("Result has a duplicated block.");
    return {};
}

} // namespace

QString addBlock(const ReceivedBlock& block, const analysis::StudyInputs& study,
                 const std::set<BatchSums::Key>& expected, BatchSums& sums) {
    BatchSums::Key key;
    if (QString error = checkBlock(block, study, expected, sums.blocks, key); !error.isEmpty())
        return error;
    sums.blocks.emplace(key, BatchSums::Block{static_cast<std::uint64_t>(*block.trials),
                                              static_cast<std::uint64_t>(*block.years),
                                              cellsOf(block.fund), cellsOf(block.margin)});
    return {};
}

QString addBlock(const ReceivedBlock& block, const analysis::StudyInputs& study,
                 const std::set<BatchSums::Key>& expected, ReceivedSums& sums) {
    BatchSums::Key key;
    if (QString error = checkBlock(block, study, expected, sums.blocks, key); !error.isEmpty())
        return error;
    // checkBlock has held both strings to the same size, so one count serves fund and margin.
    const auto cells = static_cast<std::size_t>(block.fund.size() / cellBytes);
    // No cells are copied here, so the received bytes have to stay alive and unmoved while these
    // sums are used.
    sums.blocks.emplace(key, BatchSums::BlockBytes{static_cast<std::uint64_t>(*block.trials),
                                                   static_cast<std::uint64_t>(*block.years),
                                                   block.fund.data(), cells, block.margin.data(),
                                                   cells});
    return {};
}

QString missingBlock(const std::set<BatchSums::Key>& expected, std::size_t blocks) {
    // Comparing counts is enough when the sums started empty: addBlock refuses unexpected and
    // repeated keys, so equal counts mean equal sets.
    if (blocks != expected.size())
        return QStringLiteral("Result lacks a block of sums.");
    return {};
}

// Adds block by block with no rollback: if one threw, those before it would stay in `total`.
void ReceivedSums::addTo(BatchSums& total) const {
    for (const auto& [key, block] : blocks)
        total.addBytes(key, block);
}

// Visits the same blocks as addTo but takes `total` as const, so it can run ahead of the adding.
void ReceivedSums::checkAddTo(const BatchSums& total) const {
    for (const auto& [key, block] : blocks)
        total.checkAddBytes(key, block);
}

} // namespace kivo::grid
