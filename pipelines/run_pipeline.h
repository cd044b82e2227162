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
Outcome<PipelineReport> runPipeline(const QString& projectRoot, const QString& pipelineName);

// The same with the times taken from `clock`.
Outcome<PipelineReport> runPipeline(const QString& projectRoot, const QString& pipelineName,
                                    const RunClock& clock);

} // namespace kivo::storage
