#pragma once

#include "analysis/study_partial.h"
#include "core/outcome.h"
#include "storage/chunk_files.h"

#include <cstdint>

namespace kivo::storage {

// Reads the chunk `files` back as the partial of the range [first, end), checking that the rows
// file holds every pair of the range once, that the batch sums are complete and rectangular, and
// that every value the partial needs is present with its type: chunk files also arrive from
// other machines. The returned partial is never cancelled.
Outcome<kivo::analysis::StudyPartial> readChunk(const ChunkFiles& files, std::int64_t first,
                                                std::int64_t end);

} // namespace kivo::storage
