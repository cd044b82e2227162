#pragma once

#include "core/outcome.h"
#include "storage/result_tables.h"

#include <QString>

namespace kivo::storage {

// Whether this build can write Parquet and chunk files; the embedded engine always can.
bool hasParquetSupport();

// Writes every table of `tables` as "<table name>.parquet" into the absolute `folder`, created
// with its parents when missing. The tables are filled in one private DuckDB session, which
// enforces NOT NULL and primary keys. Stops at the first failure; files already written stay.
Status writeParquet(const RunTables& tables, const QString& folder);

} // namespace kivo::storage
