#pragma once

#include "core/outcome.h"
#include "pipelines/run/staged_run.h"

#include <QString>

namespace kivo::storage {

// The pipeline runner program: the file named by KIVO_PIPELINE_RUNNER when it is set, else
// kivo-pipeline-runner beside the running program (when there is an application object), else
// the one of this build. Empty when none exists.
QString pipelineRunnerPath();

// stagePipelineRun in a process of its own: the runner, started with the three arguments,
// its address space limited to 4 GB and killed when the calling thread ends. A process that
// ends by a signal or with a failure exit code, leaves no readable answer or stops answering
// (no heartbeat for 30 s; it is then killed) fails the run with a text that names what
// happened.
Outcome<StagedRun> stageInRunner(const QString& projectRoot, const QString& pipelineName,
                                 const QString& stagingFolder);

} // namespace kivo::storage
