#pragma once

#include "core/outcome.h"
#include "pipelines/database/pipeline_context.h"

#include <QString>

namespace kivo::storage {

// Refuses a step's statement that calls a DuckDB function able to undo the lock-down. The lock
// stops files, the network and SET statements, but some table functions act on the database
// itself (logging switched on or off, the log cleared, a checkpoint), which changes settings
// after the lock, and some run SQL handed to them as text, which no check could see. Which
// functions the statement calls comes from DuckDB's own parse of it (qualified names and table
// functions included); what each one is comes from DuckDB's catalogue and from binding it,
// never from a list of names: a table function whose whole result is one BOOLEAN column
// "Success" is an action, and one that yields the columns of a query passed to it runs SQL.
// Failures name the function; nothing of the statement has run then.
Status refuseActingFunctions(PipelineContext& context, const QString& statement);

} // namespace kivo::storage
