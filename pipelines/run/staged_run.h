#pragma once

#include "core/directory_handle.h"
#include "core/outcome.h"
#include "pipelines/output/run_folder.h"
#include "pipelines/pipeline_report.h"

#include <QJsonObject>
#include <QString>

namespace kivo::storage {

// What a run's definitions say, read from the project: the pipeline and its data source with
// the files they came from, and the model point file the pipeline names.
struct RunDefinitions {
    QJsonObject pipeline;
    DefinitionFile pipelineFile;
    QString pipelineContext; // the pipeline file relative to the root; messages begin with it
    QString sourceName;
    QJsonObject source;
    DefinitionFile sourceFile;
    QString outputPath; // as the pipeline gives it
    QString targetPath; // absolute, inside the project
};

// Finds and reads the named pipeline and its data source and resolves the output; the failure
// is the first fault met, as the run reports it.
Outcome<RunDefinitions> readRunDefinitions(const QString& projectRoot, const QString& pipelineName);

// Runs the named pipeline up to its files: reads the definitions, loads the source into a
// private locked-down database, applies the steps, measures and reconciles, and writes the
// side-table exports and, when every control passes, the model point file into `staging`:
// "rejected.csv" and "excluded.csv" for the side tables the run made, the model point file
// (only when the report says it was written) into its sub-folder kStagedOutputFolder, under
// the target's file name. Nothing else is written. Returns the report so far (no times, no run
// folder). A run that ran out of memory says so.
Outcome<PipelineReport> stagePipelineRun(const QString& projectRoot, const QString& pipelineName,
                                         const io::DirectoryHandle& staging);

// Where in the staging folder a run stages the model point file: a sub-folder of its own, so no
// name of the target clashes with the exports; the file keeps the target's name, so the format
// follows the target's suffix.
inline const QString kStagedOutputFolder = QStringLiteral("output");

} // namespace kivo::storage
