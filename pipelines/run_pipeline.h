#pragma once

#include "core/outcome.h"
#include "pipelines/pipeline_report.h"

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
// errors end the run with one message. Blocks; each call shares nothing with other calls.
// The database work runs in a process of its own (kivo-pipeline-runner) whose address space is
// limited to 4 GB, so nothing a step does can end or starve the caller: a process that ends
// abnormally or stops answering fails the run with a text that says so, and then nothing is
// written.
Outcome<PipelineReport> runPipeline(const QString& projectRoot, const QString& pipelineName);

// The same with the times taken from `clock`.
Outcome<PipelineReport> runPipeline(const QString& projectRoot, const QString& pipelineName,
                                    const RunClock& clock);

// The same run with the database work in the calling process, without the process of its own
// and its limit; for measuring what that protection costs.
Outcome<PipelineReport> runPipelineInProcess(const QString& projectRoot,
                                             const QString& pipelineName, const RunClock& clock);

} // namespace kivo::storage
