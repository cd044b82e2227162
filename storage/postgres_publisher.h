#pragma once

#include "core/outcome.h"
#include "storage/database_target.h"
#include "storage/result_tables.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace kivo::storage {

// COPY data is sent whenever the buffer holds more than this many bytes.
inline constexpr qsizetype kPostgresCopyBufferBytes = 1048576;

// Calls `send` with the table's COPY text (tab-separated fields, one line per row) in buffers
// of whole rows: a buffer goes once it holds more than kPostgresCopyBufferBytes, and what is
// left after the last row goes last. Stops at the first send that fails and returns false; a
// table without rows sends nothing.
bool sendCopyBuffers(const Table& table, const std::function<bool(const QByteArray&)>& send);

// Whether this build can publish to PostgreSQL; libpq is always linked.
bool hasPostgresSupport();

// Runs one query on a new connection and returns every row, each value as its text (null for
// SQL NULL). Fills `columnNames` when given. A statement without a result set fails.
Outcome<QList<QList<QVariant>>> queryPostgres(const DatabaseTarget& target, const QString& sql,
                                              QStringList* columnNames = nullptr);

// As queryPostgres, for reading a data source: exactly one statement, run in a read-only
// transaction that is rolled back, so the query cannot change the database.
Outcome<QList<QList<QVariant>>> queryPostgresReadOnly(const DatabaseTarget& target,
                                                      const QString& sql,
                                                      QStringList* columnNames = nullptr);

// Replaces the run's rows in every result table in one transaction, creating the schema and
// the tables when missing, and streams the rows with COPY. A failure leaves the database as it was.
Status publishPostgres(const RunTables& tables, const DatabaseTarget& target);

} // namespace kivo::storage
