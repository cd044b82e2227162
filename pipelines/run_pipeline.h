#pragma once

#include "core/outcome.h"
#include "pipelines/pipeline_report.h"
#include "pipelines/run/runner_watch.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace kivo::storage {

// The clock a run reads its start and end times from (UTC).
using RunClock = std::function<QDateTime()>;

// Runs the named pipeline of the project: loads its data source into a private locked-down
// database, applies the steps, reconciles the rows, writes the run folder under
// "results/pipelines" and, only when every control passes, the model point file. Success
// carries the control report, whether or not the file was written; definition, SQL and file
// errors end the run with one message. Every text that comes back, the report's included, is
// bounded (boundedText). Blocks; each call shares nothing with other calls.
// The database work runs in a process of its own (kivo-pipeline-runner) whose address space is
// limited to 4 GB (less when the caller has less), so nothing a step does can end or starve the
// caller: a process that ends abnormally, stops answering or gives an answer that lacks what
// an answer holds fails the run with a text that says so, and then nothing is written. What is
// written where follows from the definitions as this side reads them, never from the process.
// `watch` says when the process is ended early (by default after 30 s of silence).
Outcome<PipelineReport> runPipeline(const QString& projectRoot, const QString& pipelineName,
                                    const RunnerWatch& watch = {});

// The same with the times taken from `clock`.
Outcome<PipelineReport> runPipeline(const QString& projectRoot, const QString& pipelineName,
                                    const RunClock& clock, const RunnerWatch& watch = {});

// The same run with the database work in the calling process, without the process of its own
// and its limit; for measuring what that protection costs.
Outcome<PipelineReport> runPipelineInProcess(const QString& projectRoot,
                                             const QString& pipelineName, const RunClock& clock);

} // namespace kivo::storage
