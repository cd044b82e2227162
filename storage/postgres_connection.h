#pragma once

#include "storage/database_target.h"

#include <QString>

typedef struct pg_conn PGconn;

namespace kivo::storage {

// One libpq connection for one operation, closed on every path. The password comes from the
// variable the target names, at each connection, and goes only to libpq. The client encoding
// is always UTF-8, whatever the database's encoding, since every text sent and read is UTF-8.
class PostgresConnection {
public:
    explicit PostgresConnection(const DatabaseTarget& target);
    ~PostgresConnection();

    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    PGconn* handle() const { return handle_; }

    // Empty when connected, else "PostgreSQL connection failed: %1".
    QString check() const;
    // The connection's error message, trimmed; "out of memory" without a handle.
    QString errorMessage() const;
    // Runs one command; empty on success, else "PostgreSQL: %1".
    QString exec(const QString& sql) const;

private:
    PGconn* handle_ = nullptr;
};

} // namespace kivo::storage
