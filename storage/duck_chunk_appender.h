#pragma once

#include "core/outcome.h"
#include "storage/column_kind.h"

#include <QByteArray>

#include <duckdb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kivo::storage {

class DuckAppender;

// The value of one column for one record, as the appender writes it into a column vector.
struct Cell {
    bool null = false;        // SQL NULL; scalar kinds only
    std::int64_t integer = 0; // Int64, Int32, Boolean (0 or 1), Timestamp (microseconds)
    double real = 0.0;
    QByteArray text; // UTF-8
    std::vector<std::optional<double>> reals;
    std::vector<QByteArray> texts;
    std::span<const std::int64_t> integers; // owned by the source record
};

// Sets `cell` to the value of column `column` of record `record`. A cell may be reused for
// several values, so the call sets every member that the column's kind reads; `null` is reset
// before each call.
using CellFill = std::function<void(std::size_t column, std::size_t record, Cell& cell)>;

// Fills records [first, first + rows) into the vectors of `chunk`, made with the logical types of
// `kinds`, and sets its size to `rows` (at most the engine's vector size).
void fillDataChunk(duckdb_data_chunk chunk, const std::vector<ColumnKind>& kinds,
                   std::size_t first, std::size_t rows, const CellFill& fill);

// Appends `count` records with columns of `kinds` to the appender's table, a data chunk at a
// time, written straight into the column vectors. Does not flush. A failure's text is the
// appender's own error text, for the caller to place in its message.
Status appendInDataChunks(DuckAppender& appender, const std::vector<ColumnKind>& kinds,
                          std::size_t count, const CellFill& fill);

} // namespace kivo::storage
