#pragma once

#include "core/outcome.h"
#include "pipelines/pipeline_report.h"
#include "pipelines/run/runner_watch.h"

#include <QString>

namespace kivo::storage {

// The pipeline runner program: the file named by KIVO_PIPELINE_RUNNER when it is set, else
// kivo-pipeline-runner beside the running program (when there is an application object), else
// the one of this build. Empty when none exists.
QString pipelineRunnerPath();

// stagePipelineRun in a process of its own: the runner, started with the three arguments in a
// process group of its own (signals meant for the caller's terminal or shell do not reach it),
// its address space limited to pipelineAddressSpace() and killed when the calling thread ends.
// A process that ends by a signal or with a failure exit code, leaves no believable answer or
// is ended by `watch` fails the run with a text that names what happened. Its output is read
// a little at a time and its answer only up to a bound.
Outcome<PipelineReport> stageInRunner(const QString& projectRoot, const QString& pipelineName,
                                      const QString& stagingFolder, const RunnerWatch& watch);

} // namespace kivo::storage
