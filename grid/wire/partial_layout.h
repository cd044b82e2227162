#pragma once

// What a partial-result map holds, shared by its writers (a map, or bytes written straight) and
// its readers (of a decoded map, or straight from a result's bytes): the keys, the cells' bytes,
// and the checks a received partial passes against the study it was computed for. Pure
// functions; safe on any thread.

#include "analysis/batch_sums.h"
#include "analysis/study_inputs.h"
#include "grid/wire/partial_row_codec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1String>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace kivo::grid {

// The keys of the partial's map and of each of its blocks, in the order they are written.
namespace partialKey {
inline constexpr QLatin1String first("first");
inline constexpr QLatin1String end("end");
inline constexpr QLatin1String cancelled("cancelled");
inline constexpr QLatin1String rows("rows");
inline constexpr QLatin1String blocks("blocks");
inline constexpr QLatin1String scenario("scenario");
inline constexpr QLatin1String spCode("spCode");
inline constexpr QLatin1String trials("trials");
inline constexpr QLatin1String years("years");
inline constexpr QLatin1String fund("fund");
inline constexpr QLatin1String margin("margin");
} // namespace partialKey

// A block's cells travel as their raw 8-byte little-endian two's complement.
inline constexpr qsizetype cellBytes = sizeof(std::int64_t);

// Writes the bytes of `cells` to `out`, which has room for them.
void writeCells(const std::vector<std::int64_t>& cells, char* out);

// 0 <= first <= end <= the study's pair count.
bool isValidPairRange(std::int64_t first, std::int64_t end, const analysis::StudyInputs& study);

// The shape the study gives the rows and blocks of one scenario.
RowShape scenarioShape(const analysis::StudyInputs& study, std::int64_t scenario);

// A scenario's total and each product code of the pairs [first, end): the blocks they add to.
std::set<analysis::BatchSums::Key> expectedBlocks(const analysis::StudyInputs& study,
                                                  std::int64_t first, std::int64_t end);

// One block as received: an integer that is missing or of another type is empty, and so are
// cells of another type than bytes.
struct ReceivedBlock {
    std::optional<std::int64_t> scenario;
    std::optional<std::int64_t> spCode;
    std::optional<std::int64_t> trials;
    std::optional<std::int64_t> years;
    QByteArrayView fund;
    QByteArrayView margin;
};

// The batch sums of a partial left in the bytes of the result that carried them, so that they are
// added to a run's total straight from there, without blocks of their own.
struct ReceivedSums {
    QByteArray bytes; // holds the cells every block points into
    std::map<analysis::BatchSums::Key, analysis::BatchSums::BlockBytes> blocks;

    // Adds every block to `total` in key order, as BatchSums::add adds a partial's blocks, and
    // throws as it does.
    void addTo(analysis::BatchSums& total) const;
    // Throws as addTo would, changing nothing.
    void checkAddTo(const analysis::BatchSums& total) const;
};

// Checks `block` and adds it to `sums`: the empty text, or the failure text ("Result block has an
// invalid shape.", "... the wrong size.", "... an invalid key.", "Result has a duplicated
// block."). Into ReceivedSums the block's cells stay where they are; `sums.bytes` must hold them.
QString addBlock(const ReceivedBlock& block, const analysis::StudyInputs& study,
                 const std::set<analysis::BatchSums::Key>& expected, analysis::BatchSums& sums);
QString addBlock(const ReceivedBlock& block, const analysis::StudyInputs& study,
                 const std::set<analysis::BatchSums::Key>& expected, ReceivedSums& sums);

// "Result lacks a block of sums." when `blocks` misses one of the expected blocks; else empty.
QString missingBlock(const std::set<analysis::BatchSums::Key>& expected, std::size_t blocks);

} // namespace kivo::grid
