#pragma once

#include "analysis/batch_sums.h"
#include "analysis/study_inputs.h"
#include "analysis/study_row.h"
#include "engine/solvency.h"

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Studies up to this many pairs keep percentile bands in every row.
inline constexpr std::int64_t kRowBandPairLimit = 200;

// What evaluating a pair starts from: its point and scenario, its charges and experience curves
// cut to the projection, terms and comorbidity, and its row with every field that does not come
// from the trials. Pointers are into the study's inputs.
struct PairSetup {
    std::int64_t scenarioIndex = 0;
    const StudyPoint* point = nullptr;
    const ResolvedScenario* scenario = nullptr;
    engine::MortalityCurve charges;
    engine::MortalityCurve experience;
    engine::PolicyTerms terms;
    engine::ComorbidityUncertainty comorbidity;
    std::size_t horizonYears = 0; // of the pair's batch block
    bool bands = false;           // whether the row carries its own bands (and so keeps paths)
    StudyRow row;
};

// The setup of pair `pair` of a study of `pairCount` pairs (scenario pair / points, point
// pair % points). Throws when the point's curve cannot be built.
PairSetup setUpPair(const StudyInputs& inputs, std::int64_t pair, std::int64_t pairCount);

// Puts the key, shape, policy count and survival of the pair's cells into `workspace`.
void preparePairCells(const PairSetup& setup, PairWorkspace& workspace);

// Begins the pair's cells in `cells` and returns the sink that hands them each block of paths;
// an empty sink when `cells` is null. The caller calls cells->finish() once its trials are done.
engine::PathBlockSink pairCellsSink(PairWorkspace& workspace, PairCells* cells);

// Fills the row's in-force fractions, benefit probability, lapse figures and bands from a
// finished solvency run, whose bands it takes.
void takeSolvency(engine::SolvencyResult& result, StudyRow& row);

// The probability in force at one target and the premium solved for it.
struct TargetResult {
    double probability = 0.0;
    std::optional<double> premium;
};

// Target `target` of the study for the pair whose finished solvency run is `result`: NaN and no
// premium outside the projection, the premium only when the study solves premiums. Keeps the
// scenario's monotone years in `workspace`. Throws the engine's exceptions.
TargetResult evaluateTarget(const StudyInputs& inputs, const PairSetup& setup,
                            const engine::SolvencyResult& result, qsizetype target,
                            PairWorkspace& workspace);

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
