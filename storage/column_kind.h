#pragma once

#include <QString>

#include <duckdb.h>

namespace kivo::storage {

// The types of the DuckDB columns this library writes and reads, chunk files and result tables
// alike.
enum class ColumnKind {
    Int64,      // BIGINT
    Int32,      // INTEGER
    Double,     // DOUBLE
    Text,       // VARCHAR
    DoubleList, // DOUBLE[]
    TextList,   // VARCHAR[]
    Int64List,  // BIGINT[]
    Boolean,    // BOOLEAN
    Timestamp,  // TIMESTAMP, microseconds since the epoch in UTC
};

// The type of a column of `kind` in CREATE TABLE.
QString sqlType(ColumnKind kind);

// The DuckDB logical type of a column of `kind`, to be destroyed by the caller; null for a value
// outside the kinds.
duckdb_logical_type logicalType(ColumnKind kind);

// Whether `vector` holds values of `kind`; files from other machines are checked with it.
bool hasKind(duckdb_vector vector, ColumnKind kind);

} // namespace kivo::storage
