#pragma once

#include "analysis/batch_sums.h"
#include "analysis/study_inputs.h"
#include "analysis/study_row.h"
#include "engine/solvency.h"

#include <cstdint>
#include <vector>

namespace kivo::analysis {

// Storage a worker reuses from pair to pair, so that a pair neither allocates nor first touches
// its largest buffers again, and what the pair evaluated last leaves for addPairCells.
struct PairWorkspace {
    engine::SolvencyResult solvency;
    engine::BandSelection bands;
    BatchSums::Key key;       // the block the pair's cells go to
    std::uint64_t trials = 0; // its shape
    std::uint64_t years = 0;
    double policyCount = 0.0;
    std::vector<double> survival; // the charges curve's survivorship
    std::vector<double> fund;     // one trial's values, reused
    std::vector<double> margin;
};

// Evaluates pair `pair` of a study of `pairCount` pairs (scenario pair / points, point
// pair % points) into its row, leaving its cells in `workspace`. Every random draw depends on
// the pair alone, so the row and cells are the same on any thread and machine. Throws the
// engine's exceptions.
StudyRow evaluatePair(const StudyInputs& inputs, std::int64_t pair, std::int64_t pairCount,
                      PairWorkspace& workspace);

// Adds the fund and margin cells of trials [first, end) of the pair evaluated last in
// `workspace` through `adder`, into the block of workspace.key (the scenario's totals are left
// to BatchSums::addCodesToTotals): survival-weighted fund and the margin per policy count, the
// margin carried forward past the pair's own horizon.
void addPairCells(PairWorkspace& workspace, std::uint64_t first, std::uint64_t end,
                  BatchSums::PairAdder& adder);

} // namespace kivo::analysis
