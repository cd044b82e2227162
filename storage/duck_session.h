#pragma once

#include "core/outcome.h"

#include <QString>

#include <duckdb.h>

namespace kivo::storage {

// A private in-memory DuckDB database with one connection, opened for one operation and closed
// when it goes out of scope. Callers test error() before use and may issue their own DuckDB
// calls (appenders, chunked results) on connection().
class DuckSession {
public:
    // The database runs queries on `threads` threads, or on one per core when 0; it starts all
    // but one of them when it opens.
    explicit DuckSession(int threads = 0);
    ~DuckSession();

    DuckSession(const DuckSession&) = delete;
    DuckSession& operator=(const DuckSession&) = delete;
    DuckSession(DuckSession&& other) noexcept;
    DuckSession& operator=(DuckSession&& other) noexcept;

    duckdb_connection connection() const { return con_; }

    // Empty when the session is usable, else the start-up message.
    const QString& error() const { return error_; }

    // Runs one SQL text and discards its rows; failures read "DuckDB: %1". A session without a
    // connection refuses with its start-up error.
    Status exec(const QString& sql);

private:
    void close();

    duckdb_database db_ = nullptr;
    duckdb_connection con_ = nullptr;
    QString error_;
};

// The engine's error text of a failed query as this library reports it: "DuckDB: %1".
QString duckDbError(duckdb_result* result);

} // namespace kivo::storage
