/*
 * Writes a study's partial as one CBOR map and reads it back in a single forward pass. The pair
 * range comes first because the rest is judged by it: the number of rows, the shape of each row
 * and the set of blocks to expect. The writing and reading functions walk the same keys in the
 * same order, so a change to one needs the same change in the other. Reading gives up at the first
 * mismatch without a reason, and places the sums either in the partial or, as views, in a
 * ReceivedSums.
 */
#include "grid/wire/partial_stream.h"

#include "grid/wire/partial_layout.h"
#include "grid/wire/partial_row_stream.h"

#include <optional>
#include <set>
#include <vector>

namespace kivo::grid {

namespace {

using analysis::BatchSums;
using analysis::StudyPartial;

// The keys of the partial and of a block, encoded once, in the order they are written.
struct EncodedKeys {
    QByteArray first = encodedText(partialKey::first);
    QByteArray end = encodedText(partialKey::end);
    QByteArray cancelled = encodedText(partialKey::cancelled);
    QByteArray rows = encodedText(partialKey::rows);
    QByteArray blocks = encodedText(partialKey::blocks);
    QByteArray scenario = encodedText(partialKey::scenario);
    QByteArray spCode = encodedText(partialKey::spCode);
    QByteArray trials = encodedText(partialKey::trials);
    QByteArray years = encodedText(partialKey::years);
    QByteArray fund = encodedText(partialKey::fund);
    QByteArray margin = encodedText(partialKey::margin);
};

const EncodedKeys& keys() {
    static const EncodedKeys encoded;
    return encoded;
}

// These counts are written into the map headers and demanded back on reading, so a new key means
// changing the count, the writer and the reader together.
constexpr quint64 kPartialEntries = 5;
constexpr quint64 kBlockEntries = 6;

void writeCellBytes(CborWriter& writer, const std::vector<std::int64_t>& cells) {
    // The cells are written directly into room taken from the writer, with no buffer between;
    // three cells ask for 3 * 8 = 24 bytes. The pointer is used at once, before another write
    // could move the writer's storage.
    writeCells(cells, writer.bytesOfSize(static_cast<qsizetype>(cells.size()) * cellBytes));
}

void writeBlock(CborWriter& writer, const BatchSums::Key& key, const BatchSums::Block& block) {
    writer.startMap(kBlockEntries);
    writer.append(keys().scenario);
    writer.integer(key.scenario);
    writer.append(keys().spCode);
    writer.integer(key.spCode);
    writer.append(keys().trials);
    writer.integer(static_cast<qint64>(block.trials));
    writer.append(keys().years);
    writer.integer(static_cast<qint64>(block.years));
    writer.append(keys().fund);
    writeCellBytes(writer, block.fund);
    writer.append(keys().margin);
    writeCellBytes(writer, block.margin);
}

// The key is matched first, and `value` is read only after it, so the calls must be chained in the
// order the entries were written.
bool keyedInteger(CborReader& reader, const QByteArray& key, std::int64_t& value) {
    return reader.match(key) && reader.integer(value);
}

// `fund` and `margin` are set as views, so the bytes beneath them must outlive the block. The
// integers pass through locals because the block keeps them as optionals, which keyedInteger
// cannot fill.
bool readBlock(CborReader& reader, ReceivedBlock& block) {
    quint64 entries = 0;
    std::int64_t scenario = 0;
    std::int64_t spCode = 0;
    std::int64_t trials = 0;
    std::int64_t years = 0;
    if (!reader.map(entries) || entries != kBlockEntries ||
        !keyedInteger(reader, keys().scenario, scenario) ||
        !keyedInteger(reader, keys().spCode, spCode) ||
        !keyedInteger(reader, keys().trials, trials) ||
        !keyedInteger(reader, keys().years, years) || !reader.match(keys().fund) ||
        !reader.bytes(block.fund) || !reader.match(keys().margin) || !reader.bytes(block.margin))
        return false;
    block.scenario = scenario;
    block.spCode = spCode;
    block.trials = trials;
    block.years = years;
    return true;
}

bool readRows(CborReader& reader, const analysis::StudyInputs& study, StudyPartial& partial) {
    quint64 count = 0;
    // The subtraction relies on first <= end, which readPartial has checked by now; a negative
    // difference would become a huge count in the cast.
    if (!reader.match(keys().rows) || !reader.array(count) ||
        count != static_cast<quint64>(partial.end - partial.first))
        return false;
    // A row takes far more than 64 bytes; a count beyond that is the sender's fault and is found
    // out without room made for it.
    if (count <= static_cast<quint64>(reader.left() / 64))
        partial.rows.reserve(static_cast<qsizetype>(count));
    // Pairs are numbered scenario by scenario, so the quotient is the scenario: with 4 testing
    // points, pairs 8 to 11 belong to scenario 2. An empty range never reaches the division.
    const std::int64_t points = study.points.size();
    for (std::int64_t pair = partial.first; pair < partial.end; ++pair) {
        if (!readRow(reader, scenarioShape(study, pair / points), partial.rows.emplace_back()))
            return false;
    }
    return true;
}

// Reads every block into `sums`, the partial's own or cells left in the reader's bytes.
template <typename Sums>
bool readBlocks(CborReader& reader, const analysis::StudyInputs& study, const StudyPartial& partial,
                Sums& sums) {
    // The count is the sender's claim and is not compared with a limit. The loop ends at the first
    // block that cannot be read or that addBlock refuses, a duplicate among them.
    quint64 count = 0;
    if (!reader.match(keys().blocks) || !reader.array(count))
        return false;
    const std::set<BatchSums::Key> expected = expectedBlocks(study, partial.first, partial.end);
    for (quint64 i = 0; i < count; ++i) {
        ReceivedBlock block;
        if (!readBlock(reader, block) || !addBlock(block, study, expected, sums).isEmpty())
            return false;
    }
    // Comparing sizes is enough, because addBlock has refused duplicates and keys outside
    // `expected`. That holds only if `sums` had no blocks at the start.
    return missingBlock(expected, sums.blocks.size()).isEmpty();
}

} // namespace

qsizetype partialSizeGuess(const StudyPartial& partial) {
    qsizetype size = 64;
    for (const analysis::StudyRow& row : partial.rows)
        size += rowSizeGuess(row);
    // A block with 40 fund and 40 margin cells counts as 96 + 80 * 8 = 736 bytes. The total only
    // sizes a buffer and has no effect on what is written.
    for (const auto& [key, block] : partial.sums.blocks)
        size += 96 + static_cast<qsizetype>(block.fund.size() + block.margin.size()) * cellBytes;
    return size;
}

void writePartial(CborWriter& writer, const StudyPartial& partial) {
    writer.startMap(kPartialEntries);
    // The range goes out ahead of the rows so that a forward reader knows how many to expect and
    // which scenario each belongs to.
    writer.append(keys().first);
    writer.integer(partial.first);
    writer.append(keys().end);
    writer.integer(partial.end);
    writer.append(keys().cancelled);
    writer.boolean(partial.cancelled);
    writer.append(keys().rows);
    writer.startArray(partial.rows.size());
    for (const analysis::StudyRow& row : partial.rows)
        writeRow(writer, row);
    writer.append(keys().blocks);
    writer.startArray(partial.sums.blocks.size());
    for (const auto& [key, block] : partial.sums.blocks)
        writeBlock(writer, key, block);
}

std::optional<StudyPartial> readPartial(CborReader& reader, const analysis::StudyInputs& study,
                                        ReceivedSums* sums) {
    // The condition below is a sequence of reads, and its order matters: isValidPairRange has to
    // pass before readRows derives a count and scenarios from the range. After a nullopt, a given
    // `sums` may already list some blocks and should be dropped; after success with `sums`, the
    // partial's own sums are empty.
    StudyPartial partial;
    quint64 entries = 0;
    // A cancelled partial is small and rare; the general reader takes it.
    if (!reader.map(entries) || entries != kPartialEntries ||
        !keyedInteger(reader, keys().first, partial.first) ||
        !keyedInteger(reader, keys().end, partial.end) ||
        !isValidPairRange(partial.first, partial.end, study) || !reader.match(keys().cancelled) ||
        !reader.boolean(partial.cancelled) || partial.cancelled ||
        !readRows(reader, study, partial) ||
        !(sums ? readBlocks(reader, study, partial, *sums)
               : readBlocks(reader, study, partial, partial.sums)))
        return std::nullopt;
    // The end of the input is not checked here, so a caller for whom the map must come last has to
    // test the reader itself.
    return partial;
}

} // namespace kivo::grid
