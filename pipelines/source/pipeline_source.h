#pragma once

#include "core/outcome.h"
#include "pipelines/database/pipeline_context.h"
#include "pipelines/pipeline_report.h"

#include <QJsonObject>
#include <QString>

namespace kivo::storage {

// Loads the data source into the table "s0" and fills the report's source fields. Returns the
// failure text, empty on success.
QString loadPipelineSource(PipelineContext& context, const QString& projectRoot,
                           const QJsonObject& source, const QString& sourceName,
                           PipelineReport& report);

// The DuckDB reader expression of a file connector ("csv", "parquet", "json") over the resolved
// path, with the source's options.
Outcome<QString> fileReaderExpression(const QString& connector, const QString& resolvedPath,
                                      const QJsonObject& options, const QString& sourceName);

} // namespace kivo::storage
