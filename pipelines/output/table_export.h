#pragma once

#include "pipelines/database/pipeline_context.h"
#include "pipelines/database/pipeline_database.h"

#include <QByteArray>
#include <QString>

namespace kivo::storage {

// The select list that exports a table as text: DOUBLE and FLOAT columns with 17 significant
// digits, so they read back exactly; "*" when the table cannot be described.
QString exportSelectList(PipelineContext& context, const QString& table);

// The result as CSV: header line, comma separated, LF after every line, UTF-8 without a
// byte-order mark, fields quoted only where needed, NULL as an empty field.
QByteArray csvBytes(const TextQueryResult& result);

} // namespace kivo::storage
