#include "storage/parquet_writer.h"

#include "storage/duck_appender.h"
#include "storage/duck_session.h"
#include "storage/parquet_copy.h"
#include "storage/sql_text.h"

#include <QDateTime>
#include <QDir>

namespace kivo::storage {

namespace {

duckdb_state appendValue(duckdb_appender appender, const QVariant& value, ColumnType type) {
    if (!value.isValid() || value.isNull())
        return duckdb_append_null(appender);
    switch (type) {
    case ColumnType::Integer:
        return duckdb_append_int64(appender, value.toLongLong());
    case ColumnType::Double:
        return duckdb_append_double(appender, value.toDouble());
    case ColumnType::Boolean:
        return duckdb_append_bool(appender, value.toBool());
    case ColumnType::Timestamp:
        return duckdb_append_timestamp(
            appender, duckdb_timestamp{value.toDateTime().toUTC().toMSecsSinceEpoch() * 1000});
    case ColumnType::Text:
        break;
    }
    const QByteArray text = value.toString().toUtf8();
    return duckdb_append_varchar_length(appender, text.constData(),
                                        static_cast<idx_t>(text.size()));
}

Status appendRows(DuckSession& session, const Table& table) {
    DuckAppender appender(session, table.name);
    if (!appender.isValid())
        return Status::failure(
            QStringLiteral("DuckDB appender for %1: %2").arg(table.name, appender.errorText()));
    const auto failure = [&](const char* text) {
        return Status::failure(QString::fromLatin1(text).arg(table.name, appender.errorText()));
    };
    for (const QList<QVariant>& row : table.rows) {
        for (qsizetype c = 0; c < table.columns.size(); ++c) {
            const QVariant value = c < row.size() ? row[c] : QVariant();
            if (appendValue(appender.handle(), value, table.columns[c].type) != DuckDBSuccess)
                return failure("DuckDB append to %1 failed: %2");
        }
        if (duckdb_appender_end_row(appender.handle()) != DuckDBSuccess)
            return failure("DuckDB row for %1 failed: %2");
    }
    if (duckdb_appender_flush(appender.handle()) != DuckDBSuccess)
        return failure("DuckDB flush for %1 failed: %2");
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
