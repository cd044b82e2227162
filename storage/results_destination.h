#pragma once

#include "core/object_kind.h"
#include "core/outcome.h"
#include "core/project_index.h"
#include "storage/database_target.h"

#include <QString>

namespace kivo::storage {

// Where a run configuration publishes its results.
struct ResultsDestination {
    QString destination;   // "parquet", "postgresql" or "sqlserver"
    QString source;        // the data source object's name; empty for "parquet"
    DatabaseTarget target; // all texts empty for "parquet"
};

// The absolute path of the definition file of the project object of `kind` called exactly
// `name`, the last in index order as for a study's inputs; empty when there is none. Scans the
// project afresh.
QString findProjectObject(const QString& projectRoot, ObjectKind kind, const QString& name);

// Whether the run configuration keeps chunk files ("results"/"chunks", default true). Never fails.
bool keepChunks(const ProjectIndex& project, const QString& runConfigName);
bool keepChunks(const QString& projectRoot, const QString& runConfigName);

// Reads the run configuration's "results" section and, for a database, its data source.
Outcome<ResultsDestination> resolveDestination(const ProjectIndex& project,
                                               const QString& runConfigName);
Outcome<ResultsDestination> resolveDestination(const QString& projectRoot,
                                               const QString& runConfigName);

} // namespace kivo::storage
