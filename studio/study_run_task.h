#pragma once

#include "analysis/study_memory.h"
#include "studio/run_controller.h"
#include "studio/run_posts.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace kivo::studio {

// What one study run is asked to do; the task holds its own copy.
struct StudyRunRequest {
    QString projectRoot; // absolute
    QString runPlan;
    QString runConfig;
    std::shared_ptr<std::atomic<bool>> cancel; // shared with the controller; never null
    // The memory the run may count on, in bytes; a study that needs more is refused before it
    // starts. The study may run on every core, and the database that publishes its results on
    // as many threads again.
    std::uint64_t machineMemory =
        analysis::machineMemory(2 * std::max(1u, std::thread::hardware_concurrency()));
};

// The body of a run task, on a pool thread: phases "Preparation", "Execution", "Writing
// results" and "Publishing results", reported through `posts`. Never throws: whatever the
// computation throws ends the run as failed. A staging folder that was not moved into the
// results folder is deleted, unless the move itself failed: then the chunk files stay in it. A
// study too large for the machine's memory fails in "Preparation", before its returns are drawn.
RunController::Outcome runStudy(const StudyRunRequest& request, const RunPosts& posts);

} // namespace kivo::studio
