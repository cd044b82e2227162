#pragma once

#include "analysis/study_inputs.h"
#include "analysis/study_progress.h"
#include "analysis/study_result.h"
#include "core/outcome.h"
#include "grid/run/grid_run_options.h"

namespace kivo::grid {

// Computes the study on the machines of `options` and returns what a local run of it gives:
// the workers compute ranges of its pairs, a range of a machine that fails goes to another, and
// the accepted partials are assembled as a local run assembles them. Blocks the calling thread in
// a local event loop that owns every socket and timer of the run; the progress callback and
// `onMachines` are called on that thread, and the cancel flag is polled every 100 ms. A
// cancelled run gives a result flagged cancelled. Fails when no machine can finish the run and
// on faults of the run itself (an input that cannot be read or changed since the start, chunk
// files that cannot be written); the texts are complete sentences.
Outcome<analysis::StudyResult> runOnGrid(const analysis::StudyInputs& inputs,
                                         const GridRunOptions& options,
                                         const analysis::StudyProgress& progress);

} // namespace kivo::grid
