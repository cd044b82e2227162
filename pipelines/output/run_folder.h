#pragma once

#include "core/outcome.h"
#include "pipelines/database/pipeline_context.h"
#include "pipelines/pipeline_report.h"

#include <QString>

namespace kivo::storage {

// A definition file as the run read it.
struct DefinitionFile {
    QString path;   // absolute
    QString sha256; // of the bytes the run read
};

// "results/pipelines" under the project root, where the run folders go.
QString pipelineRunsFolder(const QString& projectRoot);

// Fails, naming it, when a folder on the way from the project root down to `folder` (below the
// root) is a link: projects travel between colleagues with their links, which may lead anywhere,
// so a run writes and removes nothing through one. A folder not made yet is no fault.
Status checkNoLinkOnPath(const QString& projectRoot, const QString& folder);

// Creates "results/pipelines/<pipeline>_<yyyyMMdd-HHmmss>" from the report's name and start,
// never reusing a folder: a name already taken gets "_2", "_3", ... Stores the absolute path in
// the report's `runFolder`. Fails as checkNoLinkOnPath when "results/pipelines" is reached
// through a link.
Status createRunFolder(const QString& projectRoot, PipelineReport& report);

// Writes "rejected.csv" and "excluded.csv" into `folder` for the side tables the run made, each
// with the reason in its first column.
Status exportSideTables(PipelineContext& context, const QString& folder);

// Writes "manifest.json": what was run, from which definitions and data, by which build and
// user, and when.
Status writeRunManifest(const QString& projectRoot, const DefinitionFile& pipeline,
                        const DefinitionFile& source, const PipelineReport& report);

} // namespace kivo::storage
