#pragma once

#include "analysis/study_partial.h"
#include "core/outcome.h"
#include "storage/chunk_files.h"

namespace kivo::storage {

// Stores `partial` as the two Parquet files of a chunk. The partial must hold one row per pair of
// its range; its range is not compared with the file names, and its cancelled flag is ignored.
// Each file replaces an older one of the same name in one rename.
Status writeChunk(const kivo::analysis::StudyPartial& partial, const ChunkFiles& files);

} // namespace kivo::storage
