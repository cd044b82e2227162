#include "grid/wire/partial_codec.h"

#include "analysis/adequacy_study.h"
#include "grid/wire/partial_row_codec.h"

#include <QCborArray>
#include <QLatin1String>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

namespace kivo::grid {

namespace {

using analysis::BatchSums;
using analysis::StudyPartial;

constexpr std::int64_t kCellLimit = std::int64_t{1} << 31;
constexpr std::int64_t kCellBytes = sizeof(std::int64_t);

const QLatin1String kFirst("first");
const QLatin1String kEnd("end");
const QLatin1String kCancelled("cancelled");
const QLatin1String kRows("rows");
const QLatin1String kBlocks("blocks");
const QLatin1String kScenario("scenario");
const QLatin1String kSpCode("spCode");
const QLatin1String kTrials("trials");
const QLatin1String kYears("years");
const QLatin1String kFund("fund");
const QLatin1String kMargin("margin");

QByteArray cellBytes(const std::vector<std::int64_t>& cells) {
    QByteArray bytes(static_cast<qsizetype>(cells.size() * kCellBytes), Qt::Uninitialized);
    qToLittleEndian<std::int64_t>(cells.data(), static_cast<qsizetype>(cells.size()), bytes.data());
    return bytes;
}

std::vector<std::int64_t> cellsOf(const QByteArray& bytes) {
    std::vector<std::int64_t> cells(static_cast<std::size_t>(bytes.size() / kCellBytes));
    qFromLittleEndian<std::int64_t>(bytes.constData(), static_cast<qsizetype>(cells.size()),
                                    cells.data());
    return cells;
}

QCborMap blockMap(const BatchSums::Key& key, const BatchSums::Block& block) {
    QCborMap map;
    map.insert(kScenario, static_cast<qint64>(key.scenario));
    map.insert(kSpCode, key.spCode);
    map.insert(kTrials, static_cast<qint64>(block.trials));
    map.insert(kYears, static_cast<qint64>(block.years));
    map.insert(kFund, cellBytes(block.fund));
    map.insert(kMargin, cellBytes(block.margin));
    return map;
}

// The shape the study gives the rows and blocks of one scenario.
RowShape scenarioShape(const analysis::StudyInputs& study, std::int64_t scenario) {
    const engine::ScenarioSet& returns = study.scenarios[scenario].returns;
    const std::uint64_t years = std::min<std::uint64_t>(returns.years, study.projectionYears);
    return {static_cast<std::int64_t>(returns.trials),
            static_cast<qsizetype>(
                std::min<std::uint64_t>(years, std::numeric_limits<qsizetype>::max())),
            study.targets.size()};
}

// A scenario's total and each product code of the pairs [first, end): the blocks they add to.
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

Outcome<QList<analysis::StudyRow>>
readRows(const QCborArray& array, const analysis::StudyInputs& study, std::int64_t first) {
    QList<analysis::StudyRow> rows;
    rows.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QCborValue element = array.at(i);
        if (!element.isMap())
            return fail(QStringLiteral("Result row is not a map."));
        const std::int64_t pair = first + i;
        analysis::StudyRow& row = rows.emplace_back();
        const QString key =
            rowFromCbor(element.toMap(), scenarioShape(study, pair / study.points.size()), row);
        if (!key.isEmpty())
            return fail(QStringLiteral("Result row %1 has an invalid \"%2\".").arg(i + 1).arg(key));
    }
    return Outcome<QList<analysis::StudyRow>>::success(std::move(rows));
}

// Reads every block into `sums`; the empty text on success.
QString readBlocks(const QCborArray& array, const analysis::StudyInputs& study,
                   const std::set<BatchSums::Key>& expected, BatchSums& sums) {
    for (const QCborValue& element : array) {
        const QCborMap map = element.toMap();
        const QCborValue trials = map.value(kTrials);
        const QCborValue years = map.value(kYears);
        // Both at least 1 and at most 2^31, so the product is exact in 64 bits.
        if (!trials.isInteger() || !years.isInteger() || trials.toInteger() < 1 ||
            years.toInteger() < 1 || trials.toInteger() > kCellLimit ||
            years.toInteger() > kCellLimit || trials.toInteger() * years.toInteger() > kCellLimit)
            return QStringLiteral("Result block has an invalid shape.");
        const qint64 cells = trials.toInteger() * years.toInteger();
        // Another type reads as no bytes, which is the wrong size.
        const QByteArray fund = map.value(kFund).toByteArray();
        const QByteArray margin = map.value(kMargin).toByteArray();
        if (fund.size() != cells * kCellBytes || margin.size() != cells * kCellBytes)
            return QStringLiteral("Result block has the wrong size.");
        const QCborValue scenario = map.value(kScenario);
        const QCborValue spCode = map.value(kSpCode);
        if (!scenario.isInteger() || !spCode.isInteger() ||
            spCode.toInteger() < std::numeric_limits<int>::min() ||
            spCode.toInteger() > std::numeric_limits<int>::max())
            return QStringLiteral("Result block has an invalid key.");
        const BatchSums::Key key{scenario.toInteger(), static_cast<int>(spCode.toInteger())};
        if (!expected.contains(key))
            return QStringLiteral("Result block has an invalid key.");
        const RowShape shape = scenarioShape(study, key.scenario);
        if (trials.toInteger() != shape.trials || years.toInteger() != shape.years)
            return QStringLiteral("Result block has an invalid shape.");
        if (sums.blocks.contains(key))
            return QStringLiteral("Result has a duplicated block.");
        sums.blocks.emplace(key, BatchSums::Block{static_cast<std::uint64_t>(trials.toInteger()),
                                                  static_cast<std::uint64_t>(years.toInteger()),
                                                  cellsOf(fund), cellsOf(margin)});
    }
    if (sums.blocks.size() != expected.size())
        return QStringLiteral("Result lacks a block of sums.");
    return {};
}

// The array under `key`: empty when absent, null when present with another type.
std::optional<QCborArray> arrayAt(const QCborMap& map, QLatin1String key) {
    const QCborValue value = map.value(key);
    if (value.isUndefined())
        return QCborArray();
    if (!value.isArray())
        return std::nullopt;
    return value.toArray();
}

QString wrongType(QLatin1String key) {
    return QStringLiteral("Result key \"%1\" has the wrong type.").arg(key);
}

} // namespace

QCborMap partialToCbor(const StudyPartial& partial) {
    QCborArray rows;
    for (const analysis::StudyRow& row : partial.rows)
        rows.append(rowToCbor(row));
    QCborArray blocks;
    for (const auto& [key, block] : partial.sums.blocks)
        blocks.append(blockMap(key, block));

    QCborMap map;
    map.insert(kFirst, static_cast<qint64>(partial.first));
    map.insert(kEnd, static_cast<qint64>(partial.end));
    map.insert(kCancelled, partial.cancelled);
    map.insert(kRows, rows);
    map.insert(kBlocks, blocks);
    return map;
}

Outcome<StudyPartial> partialFromCbor(const QCborMap& map, const analysis::StudyInputs& study) {
    StudyPartial partial;
    const QCborValue first = map.value(kFirst);
    const QCborValue end = map.value(kEnd);
    if (!first.isInteger() || !end.isInteger() || first.toInteger() < 0 ||
        end.toInteger() < first.toInteger() ||
        end.toInteger() > analysis::AdequacyStudy::pairCount(study))
        return fail(QStringLiteral("Result has an invalid pair range."));
    partial.first = first.toInteger();
    partial.end = end.toInteger();

    const QCborValue cancelled = map.value(kCancelled);
    if (!cancelled.isUndefined() && !cancelled.isBool())
        return fail(wrongType(kCancelled));
    partial.cancelled = cancelled.isTrue();

    const std::optional<QCborArray> rows = arrayAt(map, kRows);
    if (!rows)
        return fail(wrongType(kRows));
    const std::optional<QCborArray> blocks = arrayAt(map, kBlocks);
    if (!blocks)
        return fail(wrongType(kBlocks));

    // A cancelled partial holds neither rows nor sums.
    const std::int64_t pairs = partial.cancelled ? 0 : partial.end - partial.first;
    if (rows->size() != pairs)
        return fail(
            QStringLiteral("Result has %1 rows for %2 pairs.").arg(rows->size()).arg(pairs));
    Outcome<QList<analysis::StudyRow>> decoded = readRows(*rows, study, partial.first);
    if (!decoded)
        return fail(decoded);
    partial.rows = *std::move(decoded);

    const QString blockError = readBlocks(
        *blocks, study, expectedBlocks(study, partial.first, partial.first + pairs), partial.sums);
    if (!blockError.isEmpty())
        return fail(blockError);
    return Outcome<StudyPartial>::success(std::move(partial));
}

} // namespace kivo::grid
