/*
 * Exports run tables to Parquet by way of an in-memory DuckDB session. For each table, writeTable
 * creates it in the engine, appends the rows in chunks and then copies it to its file; the order
 * matters because the appender opens an existing table by name and the copy reads what was
 * flushed. All tables share one session, so the earlier ones stay in memory until the last is
 * written.
 */
#include "storage/parquet_writer.h"

#include "storage/duck_appender.h"
#include "storage/duck_chunk_appender.h"
#include "storage/duck_session.h"
#include "storage/parquet_copy.h"
#include "storage/sql_text.h"

#include <QDateTime>
#include <QDir>

#include <vector>

namespace kivo::storage {

namespace {

// There is no default case: a type without a case of its own would end up as Text.
ColumnKind kindOf(ColumnType type) {
    switch (type) {
    case ColumnType::Integer:
        return ColumnKind::Int64;
    case ColumnType::Double:
        return ColumnKind::Double;
    case ColumnType::Boolean:
        return ColumnKind::Boolean;
    case ColumnType::Timestamp:
        return ColumnKind::Timestamp;
    case ColumnType::Text:
        break;
    }
    return ColumnKind::Text;
}

// Only the field that matches the column's kind is set, and null is only ever set to true, so the
// cell must arrive with null false. A null QVariant leaves the value fields untouched.
void fillCell(const QVariant& value, ColumnType type, Cell& cell) {
    if (!value.isValid() || value.isNull()) {
        cell.null = true;
        return;
    }
    switch (type) {
    case ColumnType::Integer:
        cell.integer = value.toLongLong();
        return;
    case ColumnType::Double:
        cell.real = value.toDouble();
        return;
    case ColumnType::Boolean:
        // Booleans share the integer field, as 1 or 0.
        cell.integer = value.toBool() ? 1 : 0;
        return;
    case ColumnType::Timestamp:
        // DuckDB timestamps count microseconds since the Unix epoch, Qt gives milliseconds: 1.5
        // seconds after the epoch is 1500 and becomes 1500000.
        cell.integer = value.toDateTime().toUTC().toMSecsSinceEpoch() * 1000;
        return;
    case ColumnType::Text:
        break;
    }
    cell.text = value.toString().toUtf8();
}

Status appendRows(DuckSession& session, const Table& table) {
    DuckAppender appender(session, table.name);
    if (!appender.isValid())
        return Status::failure(
            QStringLiteral("DuckDB appender for %1: %2").arg(table.name, appender.errorText()));
    // Kinds follow the order of table.columns, which the callback below relies on when it looks up
    // a type by column index.
    std::vector<ColumnKind> kinds;
    for (const TableColumn& column : table.columns)
        kinds.push_back(kindOf(column.type));
    // A short row reads as NULL in its missing columns.
    const Status appended = appendInDataChunks(
        appender, kinds, std::size_t(table.rows.size()),
        [&table](std::size_t column, std::size_t record, Cell& cell) {
            const QList<QVariant>& row = table.rows[qsizetype(record)];
            const auto c = qsizetype(column);
            fillCell(c < row.size() ? row[c] : QVariant(), table.columns[c].type, cell);
        });
    if (!appended.ok())
        return Status::failure(
            QStringLiteral("DuckDB append to %1 failed: %2").arg(table.name, appended.error));
    // The appender buffers rows, so a violated constraint may surface only here. An explicit flush
    // lets that failure be reported, and puts the rows in the table before the copy reads it.
    if (duckdb_appender_flush(appender.handle()) != DuckDBSuccess)
        return Status::failure(
            QStringLiteral("DuckDB flush for %1 failed: %2").arg(table.name, appender.errorText()));
    return Status::success();
}

Status writeTable(DuckSession& session, const Table& table, const QDir& folder) {
    const Status created = session.exec(createTableSql(table, Dialect::DuckDb, QString()));
    if (!created.ok())
        return created;
    const Status appended = appendRows(session, table);
    if (!appended.ok())
        return appended;
    return copyToParquet(session, table.name,
                         folder.filePath(table.name + QStringLiteral(".parquet")));
}

} // namespace

bool hasParquetSupport() {
    return true;
}

Status writeParquet(const RunTables& tables, const QString& folder) {
    const QDir dir(folder);
    // Making "." creates the folder itself with its parents, and succeeds when it already exists.
    if (!dir.mkpath(QStringLiteral(".")))
        return Status::failure(
            QStringLiteral("Cannot create %1.").arg(QDir::toNativeSeparators(folder)));

    DuckSession session;
    if (!session.error().isEmpty())
        return Status::failure(session.error());
    for (const Table& table : tables.tables) {
        const Status written = writeTable(session, table, dir);
        if (!written.ok())
            return written;
    }
    return Status::success();
}

} // namespace kivo::storage
