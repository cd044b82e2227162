/*
 * Owns an embedded DuckDB database and its single connection. The constructor opens the database,
 * then connects, and leaves a message in error_ if either step fails; exec runs SQL on that
 * connection and turns the engine's error into a Status. Destruction and move assignment both
 * release through close, which copes with a session that started only halfway.
 */
#include "storage/duck_session.h"

#include <string>
#include <utility>

namespace kivo::storage {

namespace {

// Opens an in-memory database that runs queries on `threads` threads, or on the engine's
// default (one per core) when 0.
duckdb_state openDatabase(int threads, duckdb_database* database) {
    // Each step runs only if the one before succeeded, while the two clean-up calls run on every
    // path. The engine's own error text is freed unread, as the caller reports a fixed message.
    duckdb_config config = nullptr;
    duckdb_state state = duckdb_create_config(&config);
    if (state == DuckDBSuccess && threads > 0)
        state = duckdb_set_config(config, "threads", std::to_string(threads).c_str());
    char* error = nullptr;
    if (state == DuckDBSuccess)
        state = duckdb_open_ext(nullptr, database, config, &error);
    duckdb_free(error);
    duckdb_destroy_config(&config);
    return state;
}

} // namespace

DuckSession::DuckSession(int threads) {
    if (openDatabase(threads, &db_) != DuckDBSuccess) {
        db_ = nullptr;
        error_ = QStringLiteral("Could not start embedded DuckDB.");
        return;
    }
    // When connecting fails, db_ stays set so that close still shuts the database down.
    if (duckdb_connect(db_, &con_) != DuckDBSuccess) {
        con_ = nullptr;
        error_ = QStringLiteral("Could not connect to embedded DuckDB.");
    }
}

DuckSession::~DuckSession() {
    close();
}

DuckSession::DuckSession(DuckSession&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), con_(std::exchange(other.con_, nullptr)),
      error_(std::move(other.error_)) {}

DuckSession& DuckSession::operator=(DuckSession&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        con_ = std::exchange(other.con_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

// The connection goes before the database it belongs to. Nulling both makes a second call
// harmless, as when a session is assigned to and later destroyed.
void DuckSession::close() {
    if (con_)
        duckdb_disconnect(&con_);
    if (db_)
        duckdb_close(&db_);
    con_ = nullptr;
    db_ = nullptr;
}

Status DuckSession::exec(const QString& sql) {
    // The engine does not accept a missing connection (a failed start, a moved-from session).
    if (!con_)
        return Status::failure(error_);
    duckdb_result result;
    const bool ok = duckdb_query(con_, sql.toUtf8().constData(), &result) == DuckDBSuccess;
    // The error text is part of the result, so it is read before the destroy call, which a failed
    // query needs too.
    const QString failure = ok ? QString() : duckDbError(&result);
    duckdb_destroy_result(&result);
    return ok ? Status::success() : Status::failure(failure);
}

QString duckDbError(duckdb_result* result) {
    return QStringLiteral("DuckDB: %1").arg(QString::fromUtf8(duckdb_result_error(result)));
}

} // namespace kivo::storage
