/*
 * Turns a partial result into a CBOR map and back. Encoding copies the fields straight across,
 * while decoding checks them in an order where later steps lean on earlier ones: the pair range,
 * the types of the flag and the arrays, the row count, the rows and last the blocks. Rows and
 * expected blocks are both worked out from pair numbers, so the range has to be settled first.
 * Block rules are left to addBlock and missingBlock, and the first error text ends the decoding.
 */
#include "grid/wire/partial_codec.h"

#include "grid/wire/partial_layout.h"
#include "grid/wire/partial_row_codec.h"

#include <QCborArray>

#include <optional>
#include <set>
#include <vector>

namespace kivo::grid {

namespace {

using analysis::BatchSums;
using analysis::StudyPartial;

QByteArray bytesOf(const std::vector<std::int64_t>& cells) {
    // The bytes may start uninitialized because writeCells fills all of them, cellBytes for each
    // cell.
    QByteArray bytes(static_cast<qsizetype>(cells.size()) * cellBytes, Qt::Uninitialized);
    writeCells(cells, bytes.data());
    return bytes;
}

QCborMap blockMap(const BatchSums::Key& key, const BatchSums::Block& block) {
    QCborMap map;
    map.insert(partialKey::scenario, static_cast<qint64>(key.scenario));
    map.insert(partialKey::spCode, key.spCode);
    map.insert(partialKey::trials, static_cast<qint64>(block.trials));
    map.insert(partialKey::years, static_cast<qint64>(block.years));
    map.insert(partialKey::fund, bytesOf(block.fund));
    map.insert(partialKey::margin, bytesOf(block.margin));
    return map;
}

Outcome<QList<analysis::StudyRow>>
readRows(const QCborArray& array, const analysis::StudyInputs& study, std::int64_t first) {
    QList<analysis::StudyRow> rows;
    rows.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QCborValue element = array.at(i);
        if (!element.isMap())
            return fail(QStringLiteral("Result row is not a map."));
        // Rows carry no pair number of their own, so position gives it. With 4 testing points and
        // `first` 6, row 0 is pair 6 and belongs to scenario 6 / 4 = 1, whose shape the row must
        // fit.
        const std::int64_t pair = first + i;
        analysis::StudyRow& row = rows.emplace_back();
        const QString key =
            rowFromCbor(element.toMap(), scenarioShape(study, pair / study.points.size()), row);
        // The text names the offending key and is empty on success. The message counts rows from 1
        // within this partial, not by pair number.
        if (!key.isEmpty())
            return fail(QStringLiteral("Result row %1 has an invalid \"%2\".").arg(i + 1).arg(key));
    }
    return Outcome<QList<analysis::StudyRow>>::success(std::move(rows));
}

// Keeps an absent or non-integer value apart from a real 0, so that the checks in addBlock can
// refuse it.
std::optional<std::int64_t> integerOf(const QCborValue& value) {
    return value.isInteger() ? std::optional(value.toInteger()) : std::nullopt;
}

// Reads every block into `sums`; the empty text on success.
QString readBlocks(const QCborArray& array, const analysis::StudyInputs& study,
                   const std::set<BatchSums::Key>& expected, BatchSums& sums) {
    for (const QCborValue& element : array) {
        // An element that is not a map reads as an empty one. Its trials are then absent, and
        // addBlock refuses it for its shape.
        const QCborMap map = element.toMap();
        // Another type reads as no bytes, which is the wrong size.
        const QByteArray fund = map.value(partialKey::fund).toByteArray();
        const QByteArray margin = map.value(partialKey::margin).toByteArray();
        // This overload copies the cells into vectors, so `fund` and `margin` need to live only
        // until the call returns.
        const QString error = addBlock({integerOf(map.value(partialKey::scenario)),
                                        integerOf(map.value(partialKey::spCode)),
                                        integerOf(map.value(partialKey::trials)),
                                        integerOf(map.value(partialKey::years)), fund, margin},
                                       study, expected, sums);
        if (!error.isEmpty())
            return error;
    }
    return missingBlock(expected, sums.blocks.size());
}

// The array under `key`: empty when absent, null when present with another type.
std::optional<QCborArray> arrayAt(const QCborMap& map, QLatin1String key) {
    const QCborValue value = map.value(key);
    // Absence is left for the count checks to judge: a cancelled partial may omit both arrays, but
    // one with pairs to report then fails on its row count.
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
    map.insert(partialKey::first, static_cast<qint64>(partial.first));
    map.insert(partialKey::end, static_cast<qint64>(partial.end));
    map.insert(partialKey::cancelled, partial.cancelled);
    map.insert(partialKey::rows, rows);
    map.insert(partialKey::blocks, blocks);
    return map;
}

Outcome<StudyPartial> partialFromCbor(const QCborMap& map, const analysis::StudyInputs& study) {
    StudyPartial partial;
    const QCborValue first = map.value(partialKey::first);
    const QCborValue end = map.value(partialKey::end);
    // The types are tested before the values are used, since toInteger() turns a text into 0,
    // which could pass for a valid start.
    if (!first.isInteger() || !end.isInteger() ||
        !isValidPairRange(first.toInteger(), end.toInteger(), study))
        return fail(QStringLiteral("Result has an invalid pair range."));
    partial.first = first.toInteger();
    partial.end = end.toInteger();

    const QCborValue cancelled = map.value(partialKey::cancelled);
    if (!cancelled.isUndefined() && !cancelled.isBool())
        return fail(wrongType(partialKey::cancelled));
    // An absent flag counts as not cancelled.
    partial.cancelled = cancelled.isTrue();

    const std::optional<QCborArray> rows = arrayAt(map, partialKey::rows);
    if (!rows)
        return fail(wrongType(partialKey::rows));
    const std::optional<QCborArray> blocks = arrayAt(map, partialKey::blocks);
    if (!blocks)
        return fail(wrongType(partialKey::blocks));

    // A cancelled partial holds neither rows nor sums.
    const std::int64_t pairs = partial.cancelled ? 0 : partial.end - partial.first;
    if (rows->size() != pairs)
        return fail(
            QStringLiteral("Result has %1 rows for %2 pairs.").arg(rows->size()).arg(pairs));
    // The count already matches, so every pair number readRows derives stays below `end`.
    Outcome<QList<analysis::StudyRow>> decoded = readRows(*rows, study, partial.first);
    if (!decoded)
        return fail(decoded);
    partial.rows = *std::move(decoded);

    // When cancelled, `pairs` is 0 and the range runs from `first` to `first`: no block is
    // expected, and any that came is refused.
    const QString blockError = readBlocks(
        *blocks, study, expectedBlocks(study, partial.first, partial.first + pairs), partial.sums);
    if (!blockError.isEmpty())
        return fail(blockError);
    return Outcome<StudyPartial>::success(std::move(partial));
}

} // namespace kivo::grid
