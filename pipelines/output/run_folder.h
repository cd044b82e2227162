#pragma once

#include "core/directory_handle.h"
#include "core/outcome.h"
#include "pipelines/database/pipeline_context.h"
#include "pipelines/pipeline_report.h"

#include <QString>
#include <QStringList>

namespace kivo::storage {

// A definition file as the run read it.
struct DefinitionFile {
    QString path;   // absolute
    QString sha256; // of the bytes the run read
};

// Where the run folders go, relative to the project root.
inline const QString kPipelineRunsFolder = QStringLiteral("results/pipelines");

// The project's own folder `relative` (names separated by '/', "." for the root itself) below
// the open project root,
// reached one name at a time and never through a link: projects travel between colleagues
// with their links, which may lead anywhere, so a run writes and removes nothing through one.
// With `create`, each missing folder is made, and its path relative to the root appended to
// `created` (outermost first) when given. Failures: "%1 is a link; pipeline runs write only
// into the project's own folders." naming the link, else, with `create`, "Cannot create %1."
// naming `relative`, and without it the failure to open.
Outcome<io::DirectoryHandle> openProjectFolder(const io::DirectoryHandle& root,
                                               const QString& relative, bool create,
                                               QStringList* created = nullptr);

// Creates "results/pipelines/<pipeline>_<yyyyMMdd-HHmmss>" from the report's name and start,
// never reusing a folder: a name already taken gets "_2", "_3", ... Stores the absolute path in
// the report's `runFolder` and returns the folder. Fails as openProjectFolder when
// "results/pipelines" is reached through a link.
Outcome<io::DirectoryHandle> createRunFolder(const io::DirectoryHandle& root,
                                             PipelineReport& report);

// Writes "rejected.csv" and "excluded.csv" into `folder` for the side tables the run made, each
// with the reason in its first column.
Status exportSideTables(PipelineContext& context, const io::DirectoryHandle& folder);

// Writes "manifest.json" into the run folder: what was run, from which definitions and data, by
// which build and user, and when.
Status writeRunManifest(const io::DirectoryHandle& runFolder, const QString& projectRoot,
                        const DefinitionFile& pipeline, const DefinitionFile& source,
                        const PipelineReport& report);

} // namespace kivo::storage
