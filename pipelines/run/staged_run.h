#pragma once

#include "core/outcome.h"
#include "pipelines/output/run_folder.h"
#include "pipelines/pipeline_report.h"

#include <QJsonObject>
#include <QString>

namespace kivo::storage {

// What the database part of a run leaves for the caller to put into the project: the report
// so far (no times, no run folder), the definition files as the run read them and where the
// model point file goes. Its files lie in the run's staging folder: "rejected.csv" and
// "excluded.csv" for the side tables the run made, and the model point file (only when the
// report says it was written) at stagedModelPointFile.
struct StagedRun {
    PipelineReport report;
    DefinitionFile pipelineFile;
    DefinitionFile sourceFile;
    QString targetPath; // absolute
};

// Runs the named pipeline up to its files: finds and reads the definitions, loads the source
// into a private locked-down database, applies the steps, measures and reconciles, and writes
// the side-table exports and, when every control passes, the model point file into
// `stagingFolder` (which exists). Nothing else is written. A run that ran out of memory says so.
Outcome<StagedRun> stagePipelineRun(const QString& projectRoot, const QString& pipelineName,
                                    const QString& stagingFolder);

// Where a run staged the model point file that goes to `targetPath`: a sub-folder of its own, so
// no name of the target clashes with the exports, and the same file name, so the format follows
// the target's suffix.
QString stagedModelPointFile(const QString& stagingFolder, const QString& targetPath);

// A staged run, or its failure, as the pipeline runner hands it back, and read back.
QJsonObject stagedRunToJson(const Outcome<StagedRun>& run);
Outcome<StagedRun> stagedRunFromJson(const QJsonObject& object);

} // namespace kivo::storage
