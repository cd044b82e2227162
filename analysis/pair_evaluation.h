#pragma once

#include "analysis/batch_sums.h"
#include "analysis/study_inputs.h"
#include "analysis/study_row.h"
#include "engine/solvency.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo::analysis {

// Storage a worker reuses from pair to pair, so that a pair neither allocates nor first touches
// its largest buffers again, and what a pair's cells are made from. A workspace serves the pairs
// of one study's inputs: what it keeps of a scenario is found again by the scenario's index.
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
    // engine::monotoneYears of the returns of scenario `monotoneScenario` (none while -1), which
    // the premium searches of that scenario's pairs share.
    std::int64_t monotoneScenario = -1;
    std::vector<std::uint32_t> monotoneYears;
};

// Where the batch cells of the pairs a worker evaluates go, block by block of trials as their
// paths are projected (while the paths are still in the core's cache). `begin` comes once the
// workspace holds the pair's key, shape, policy count and survival, `add` for each block of
// paths in the order of the trials, and `finish` once the pair is evaluated: it throws for cells
// that cannot be summed.
class PairCells {
public:
    virtual void begin(const PairWorkspace& workspace) = 0;
    virtual void add(PairWorkspace& workspace, const engine::PathBlock& block) = 0;
    virtual void finish() = 0;

protected:
    ~PairCells() = default;
};

// Evaluates pair `pair` of a study of `pairCount` pairs (scenario pair / points, point
// pair % points) into its row, handing its cells to `cells` (none when null). Every random draw
// depends on the pair alone, so the row and cells are the same on any thread and machine. Throws
// the engine's exceptions, then those of `cells`.
StudyRow evaluatePair(const StudyInputs& inputs, std::int64_t pair, std::int64_t pairCount,
                      PairWorkspace& workspace, PairCells* cells);

// Adds the fund and margin cells of lanes [first, end) of `block`, paths of the pair whose key,
// shape, policy count and survival `workspace` holds, through `adder`, into the block of
// workspace.key (the scenario's totals are left to BatchSums::addCodesToTotals): survival-weighted
// fund and the margin per policy count, the margin carried forward past the pair's own horizon.
void addBlockCells(PairWorkspace& workspace, const engine::PathBlock& block, std::size_t first,
                   std::size_t end, BatchSums::PairAdder& adder);

} // namespace kivo::analysis
