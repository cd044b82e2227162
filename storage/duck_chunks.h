#pragma once

#include "core/outcome.h"

#include <QString>

#include <duckdb.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kivo::storage {

class DuckSession;

// One column of a DuckDB result chunk; valid only while that chunk lives.
struct ColumnView {
    duckdb_vector vector = nullptr;
    uint64_t* validity = nullptr; // null when every row is valid

    explicit ColumnView(duckdb_vector column = nullptr);

    bool isNull(idx_t row) const;
    std::int64_t int64At(idx_t row) const { return data<std::int64_t>()[row]; }
    std::int32_t int32At(idx_t row) const { return data<std::int32_t>()[row]; }
    double doubleAt(idx_t row) const { return data<double>()[row]; }
    QString textAt(idx_t row) const;

    // The list value at `row`: its place in the child vector, and that child vector.
    duckdb_list_entry listEntry(idx_t row) const { return data<duckdb_list_entry>()[row]; }
    ColumnView child() const;

    // The elements of the list value at `row`; a NULL list gives none.
    std::vector<double> doubles(idx_t row) const;

    // Whether the list value at `row` holds a NULL element.
    bool hasNullElement(idx_t row) const;

    template <typename T> const T* data() const {
        return static_cast<const T*>(duckdb_vector_get_data(vector));
    }
};

// Called once per result data chunk with one view per column and the chunk's row count.
using DataChunkCallback =
    std::function<Status(const std::vector<ColumnView>& columns, std::uint64_t rows)>;

// Runs one query on the session and walks its result a data chunk at a time, until the
// callback fails or the chunks run out. Engine failures read "DuckDB: %1".
Status forEachDataChunk(DuckSession& session, const QString& sql,
                        const DataChunkCallback& callback);

} // namespace kivo::storage
