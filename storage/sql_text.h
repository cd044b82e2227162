#pragma once

#include "storage/result_tables.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace kivo::storage {

// The SQL engines the result tables are written to; the enumerator values are stored codes.
enum class Dialect {
    DuckDb = 0,
    Postgres = 1,
    SqlServer = 2,
};

// An identifier quoted for `dialect`: brackets with "]" doubled for SQL Server, double quotes
// with '"' doubled otherwise. For the writers of this library.
QString quote(const QString& identifier, Dialect dialect);

// The table name qualified by `schema`; without a schema SQL Server uses "dbo" and the other
// engines their default schema.
QString qualifiedName(const QString& table, Dialect dialect, const QString& schema);

// The SQL type that holds values of `type` in `dialect`.
QString sqlType(ColumnType type, Dialect dialect);

// A CREATE TABLE statement for `table` that does nothing when the table already exists.
QString createTableSql(const Table& table, Dialect dialect, const QString& schema);

// `text` as an SQL string literal: the one way a text enters DuckDB SQL as a value.
QString sqlString(const QString& text);

// One field of PostgreSQL's COPY text format, without separators; "\N" stands for NULL.
QByteArray copyTextField(const QVariant& value, ColumnType type);

} // namespace kivo::storage
