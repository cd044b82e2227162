#pragma once

#include "core/outcome.h"
#include "storage/database_target.h"
#include "storage/result_tables.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace kivo::storage {

// Rows per execution of an INSERT with column-wise parameter arrays.
inline constexpr int kSqlServerBatchRows = 1000;

// Whether this build can publish to SQL Server; the ODBC driver manager is always linked.
bool hasSqlServerSupport();

// Runs one query on a new connection and returns every row, each value as text (null for SQL
// NULL), cut to 4095 bytes. Column names are not returned.
Outcome<QList<QList<QVariant>>> querySqlServer(const DatabaseTarget& target, const QString& sql);

// Replaces the run's rows in the six result tables in one transaction, creating the schema and
// the tables when missing. A failure leaves the database as it was.
Status publishSqlServer(const RunTables& tables, const DatabaseTarget& target);

} // namespace kivo::storage
