#pragma once

#include "analysis/batch_sums.h"
#include "analysis/study_inputs.h"
#include "analysis/study_row.h"
#include "engine/solvency.h"

#include <cstdint>

namespace kivo::analysis {

// Storage a worker reuses from pair to pair, so that a pair neither allocates nor first touches
// its largest buffers again.
struct PairWorkspace {
    engine::SolvencyResult solvency;
    engine::BandSelection bands;
};

// Evaluates pair `pair` of a study of `pairCount` pairs (scenario pair / points, point
// pair % points) and adds its fund and margin cells to `sums` under its key; the scenario's
// totals are left to BatchSums::addCodesToTotals. Every random draw depends on the pair alone, so
// the row and cells are the same on any thread and machine. Throws the engine's exceptions and
// std::runtime_error for cells that cannot be summed exactly.
StudyRow evaluatePair(const StudyInputs& inputs, std::int64_t pair, std::int64_t pairCount,
                      BatchSums& sums, PairWorkspace& workspace);

// The block pair `pair` adds to: its scenario and product code.
BatchSums::Key pairKey(const StudyInputs& inputs, std::int64_t pair);

} // namespace kivo::analysis
