#pragma once

// Records that DuckDB reads as a table function, a data chunk at a time, straight from where the
// caller keeps them: a query over the function (a COPY to a Parquet file) then streams them
// without first holding them all in a table of the database.

#include "core/outcome.h"
#include "storage/duck_chunk_appender.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace kivo::storage {

class DuckSession;

// What the function yields: `count` records with the columns `names` of `kinds`, the cells
// filled by `fill` as appendInDataChunks fills them, in record order.
struct RecordSource {
    QStringList names;
    std::vector<ColumnKind> kinds;
    std::size_t count = 0;
    CellFill fill;
};

// Registers `source` on the session's connection as the table function `name` (no arguments),
// read on one thread so that its records keep their order. `source` must outlive every query
// that calls the function. A failure reads "DuckDB: cannot register %1." with the name.
Status registerRecordSource(DuckSession& session, const QString& name, const RecordSource& source);

} // namespace kivo::storage
