#pragma once

#include "core/outcome.h"
#include "storage/database_target.h"

#include <QString>

#include <memory>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace kivo::storage {

// Clears a libpq result when its owner goes out of scope.
struct PostgresResultDeleter {
    void operator()(PGresult* result) const;
};
using PostgresResult = std::unique_ptr<PGresult, PostgresResultDeleter>;

// One libpq connection for one operation, closed on every path. The password comes from the
// variable the target names, at each connection, and goes only to libpq. The client encoding
// is always UTF-8, whatever the database's encoding, since every text sent and read is UTF-8.
class PostgresConnection {
public:
    explicit PostgresConnection(const DatabaseTarget& target);
    ~PostgresConnection();

    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;
    PostgresConnection(PostgresConnection&& other) noexcept;
    PostgresConnection& operator=(PostgresConnection&& other) noexcept;

    PGconn* handle() const { return handle_; }

    // Empty when connected, else "PostgreSQL connection failed: %1".
    const QString& error() const { return error_; }
    // The connection's error message, trimmed; "out of memory" without a handle.
    QString errorMessage() const;
    // Runs one command; failures read "PostgreSQL: %1".
    Status exec(const QString& sql) const;

private:
    void close();

    PGconn* handle_ = nullptr;
    QString error_;
};

} // namespace kivo::storage
