#pragma once

#include "core/outcome.h"
#include "storage/database_target.h"

#include <QString>

#include <sql.h>

namespace kivo::storage {

// Every diagnostic record of an ODBC handle as "[SQLSTATE] message", joined by "; ";
// "unknown ODBC error" when there is none.
QString odbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// One ODBC connection for one operation, made through the unixODBC driver manager with the
// driver that the target's connection string names. Autocommit is off once connected, so every
// statement until the next commit or rollback belongs to one transaction; a driver that cannot
// switch it off gives no connection. A transaction still open at the end is rolled back.
class OdbcConnection {
public:
    explicit OdbcConnection(const DatabaseTarget& target);
    ~OdbcConnection();

    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;
    OdbcConnection(OdbcConnection&& other) noexcept;
    OdbcConnection& operator=(OdbcConnection&& other) noexcept;

    SQLHDBC handle() const { return dbc_; }

    // Empty when connected, else the reason.
    const QString& error() const { return error_; }

    // Ends the open transaction; failures read "SQL Server: %1".
    Status endTransaction(bool commit) const;

private:
    void close();

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
    QString error_;
};

// A statement handle of a connection, freed when it goes out of scope; null when the driver
// could not allocate one.
class OdbcStatement {
public:
    explicit OdbcStatement(SQLHDBC dbc);
    ~OdbcStatement();

    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;
    OdbcStatement(OdbcStatement&& other) noexcept;
    OdbcStatement& operator=(OdbcStatement&& other) noexcept;

    SQLHSTMT handle() const { return handle_; }

    // The statement's diagnostics; "unknown ODBC error" without a handle.
    QString diagnostics() const;

private:
    void close();

    SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

} // namespace kivo::storage
