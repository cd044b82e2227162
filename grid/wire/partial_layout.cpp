#include "grid/wire/partial_layout.h"

#include "analysis/adequacy_study.h"

#include <QtEndian>

#include <algorithm>
#include <limits>
#include <vector>

namespace kivo::grid {

namespace {

using analysis::BatchSums;

constexpr std::int64_t kCellLimit = std::int64_t{1} << 31;

std::vector<std::int64_t> cellsOf(QByteArrayView bytes) {
    std::vector<std::int64_t> cells(static_cast<std::size_t>(bytes.size() / cellBytes));
    qFromLittleEndian<std::int64_t>(bytes.data(), static_cast<qsizetype>(cells.size()),
                                    cells.data());
    return cells;
}

bool within(const std::optional<std::int64_t>& value, std::int64_t least, std::int64_t most) {
    return value && *value >= least && *value <= most;
}

} // namespace

void writeCells(const std::vector<std::int64_t>& cells, char* out) {
    if (!cells.empty())
        qToLittleEndian<std::int64_t>(cells.data(), static_cast<qsizetype>(cells.size()), out);
}

bool isValidPairRange(std::int64_t first, std::int64_t end, const analysis::StudyInputs& study) {
    return first >= 0 && end >= first && end <= analysis::AdequacyStudy::pairCount(study);
}

RowShape scenarioShape(const analysis::StudyInputs& study, std::int64_t scenario) {
    const engine::ScenarioSet& returns = study.scenarios[scenario].returns;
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
    for (std::int64_t pair = first; pair < end; ++pair) {
        const std::int64_t scenario = pair / points;
        keys.insert({scenario, BatchSums::kTotalCode});
        keys.insert({scenario, study.points[pair % points].modelPoint.spCode});
    }
    return keys;
}

QString addBlock(const ReceivedBlock& block, const analysis::StudyInputs& study,
                 const std::set<BatchSums::Key>& expected, BatchSums& sums) {
    // Both at least 1 and at most 2^31, so the product is exact in 64 bits.
    if (!within(block.trials, 1, kCellLimit) || !within(block.years, 1, kCellLimit) ||
        *block.trials * *block.years > kCellLimit)
        return QStringLiteral("Result block has an invalid shape.");
    const std::int64_t cells = *block.trials * *block.years;
    if (block.fund.size() != cells * cellBytes || block.margin.size() != cells * cellBytes)
        return QStringLiteral("Result block has the wrong size.");
    if (!block.scenario ||
        !within(block.spCode, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
        return QStringLiteral("Result block has an invalid key.");
    const BatchSums::Key key{*block.scenario, static_cast<int>(*block.spCode)};
    if (!expected.contains(key))
        return QStringLiteral("Result block has an invalid key.");
    const RowShape shape = scenarioShape(study, key.scenario);
    if (*block.trials != shape.trials || *block.years != shape.years)
        return QStringLiteral("Result block has an invalid shape.");
    if (sums.blocks.contains(key))
        return QStringLiteral("Result has a duplicated block.");
    sums.blocks.emplace(key, BatchSums::Block{static_cast<std::uint64_t>(*block.trials),
                                              static_cast<std::uint64_t>(*block.years),
                                              cellsOf(block.fund), cellsOf(block.margin)});
    return {};
}

QString missingBlock(const std::set<BatchSums::Key>& expected, const BatchSums& sums) {
    if (sums.blocks.size() != expected.size())
        return QStringLiteral("Result lacks a block of sums.");
    return {};
}

} // namespace kivo::grid
