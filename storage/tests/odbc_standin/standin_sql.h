#pragma once

#include "core/outcome.h"
#include "storage/tests/support/standin_store.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kivo::storage::testing {

// One statement of the small T-SQL subset the stand-in server understands: the statements the
// SQL Server publisher sends, and "SELECT * FROM" a table for reading back.
struct StandinStatement {
    enum class Kind { CreateSchema, CreateTable, Delete, Insert, Select };
    // "IF SCHEMA_ID(N'x') IS NULL ..." or "IF OBJECT_ID(N'x', N'U') IS NULL ...".
    enum class Guard { None, SchemaMissing, ObjectMissing };

    Kind kind = Kind::Select;
    Guard guard = Guard::None;
    QString guardName;
    QString schema; // "dbo" when the statement names none
    QString table;
    QList<StandinColumn> columns; // CREATE TABLE
    QStringList primaryKey;       // CREATE TABLE
    QStringList columnNames;      // INSERT
    QString whereColumn;          // DELETE ... WHERE [column] = ?
    int parameterCount = 0;
};

// Fails with the server's "Incorrect syntax near '%1'." for anything outside the subset.
Outcome<StandinStatement> parseStandinSql(const QString& sql);

} // namespace kivo::storage::testing
