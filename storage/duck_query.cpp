/*
 * Runs one SQL text in a DuckDB session of its own and copies the whole result into Qt values. The
 * query finishes and its result is held by the engine before the first cell is read, so both
 * copies exist until the loop ends. Each cell passes through cellValue, which picks the getter by
 * column type. Nothing returned points into the engine, so the rows outlive the session.
 */
#include "storage/duck_query.h"

#include "storage/duck_session.h"

namespace kivo::storage {

namespace {

// NULL is tested first because the typed getters answer NULL with 0 or false, which would pass for
// real data.
QVariant cellValue(duckdb_result* result, idx_t column, idx_t row) {
    if (duckdb_value_is_null(result, column, row))
        return {};
    switch (duckdb_column_type(result, column)) {
    case DUCKDB_TYPE_TINYINT:
    case DUCKDB_TYPE_SMALLINT:
    case DUCKDB_TYPE_INTEGER:
    case DUCKDB_TYPE_BIGINT:
    case DUCKDB_TYPE_UTINYINT:
    case DUCKDB_TYPE_USMALLINT:
    case DUCKDB_TYPE_UINTEGER:
        return QVariant::fromValue<qint64>(duckdb_value_int64(result, column, row));
    // UBIGINT and HUGEINT can exceed the qint64 range, so they travel as double, exact for every
    // integer only up to 2^53.
    case DUCKDB_TYPE_UBIGINT:
    case DUCKDB_TYPE_FLOAT:
    case DUCKDB_TYPE_DOUBLE:
    case DUCKDB_TYPE_HUGEINT:
    case DUCKDB_TYPE_DECIMAL:
        return duckdb_value_double(result, column, row);
    case DUCKDB_TYPE_BOOLEAN:
        return duckdb_value_boolean(result, column, row);
    default:
        break;
    }
    // The engine allocates this text for the caller, so it is freed once fromUtf8 has copied it.
    char* text = duckdb_value_varchar(result, column, row);
    const QString value = text ? QString::fromUtf8(text) : QString();
    duckdb_free(text);
    return value;
}

} // namespace

Outcome<QList<QList<QVariant>>> queryDuckDb(const QString& sql) {
    using Rows = QList<QList<QVariant>>;
    DuckSession session;
    if (!session.error().isEmpty())
        return Outcome<Rows>::failure(session.error());

    duckdb_result result;
    if (duckdb_query(session.connection(), sql.toUtf8().constData(), &result) != DuckDBSuccess) {
        // The message lives inside the result, so it is copied out before the result is destroyed.
        const QString failure = duckDbError(&result);
        duckdb_destroy_result(&result);
        return Outcome<Rows>::failure(failure);
    }
    Rows rows;
    const idx_t rowCount = duckdb_row_count(&result);
    const idx_t columnCount = duckdb_column_count(&result);
    rows.reserve(static_cast<qsizetype>(rowCount));
    for (idx_t r = 0; r < rowCount; ++r) {
        QList<QVariant> row;
        row.reserve(static_cast<qsizetype>(columnCount));
        for (idx_t c = 0; c < columnCount; ++c)
            row.append(cellValue(&result, c, r));
        rows.append(std::move(row));
    }
    duckdb_destroy_result(&result);
    return Outcome<Rows>::success(std::move(rows));
}

} // namespace kivo::storage
