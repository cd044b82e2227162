#pragma once

#include "core/outcome.h"

#include <QString>

namespace kivo::storage {

class DuckSession;

// Copies one table of `session` to the Parquet file `path` (zstd pages). DuckDB writes
// `path` + ".tmp" first, which then replaces `path` in one rename, so a failure at any step
// leaves an older file at `path` intact.
Status copyToParquet(DuckSession& session, const QString& table, const QString& path);

// The same for the rows of the query `select`, in its order, in row groups of at most
// `rowGroupRows` rows: the writer holds a row group in memory before it writes it.
Status copyQueryToParquet(DuckSession& session, const QString& select, const QString& path,
                          int rowGroupRows);

} // namespace kivo::storage
