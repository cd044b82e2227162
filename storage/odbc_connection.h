#pragma once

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

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    QString error; // empty when connected, else the reason
};

} // namespace kivo::storage
