#pragma once

#include "analysis/study_inputs.h"
#include "analysis/study_partial.h"
#include "core/outcome.h"
#include "storage/chunk_files.h"

#include <cstdint>
#include <vector>

namespace kivo::storage {

// What a chunk of a study may hold: lists no longer than its projection years or its number of
// targets, and for each scenario index exactly the trials of that scenario's return set.
struct ChunkShape {
    std::uint64_t projectionYears = 0;
    std::uint64_t targets = 0;
    std::vector<std::uint64_t> scenarioTrials;

    static ChunkShape of(const kivo::analysis::StudyInputs& inputs);
};

// Reads the chunk `files` back as the partial of the range [first, end), checking that the rows
// file holds every pair of the range once, that the batch sums are complete and rectangular, and
// that every value the partial needs is present with its type: chunk files also arrive from
// other machines. Lists longer than `shape` allows are refused from the files' metadata before
// they are read, and every block must hold the trials of its scenario. The returned partial is
// never cancelled.
Outcome<kivo::analysis::StudyPartial> readChunk(const ChunkFiles& files, std::int64_t first,
                                                std::int64_t end, const ChunkShape& shape);

} // namespace kivo::storage
