/*
 * Wraps DuckDB's C interface for a pipeline run: reading results as text, running exactly one
 * statement, and setting the limits of the database and its process. Reads go through queryText,
 * which the table helpers build on; a step's SQL goes through execStep, which adds the function
 * check and the step's name to execOneStatement. limitResources has to come before lockDown,
 * because no setting can be changed after the lock. Handles from the C interface are released by
 * hand on each path.
 */
#include "pipelines/database/pipeline_database.h"

#include "pipelines/database/function_guard.h"
#include "storage/duck_chunks.h"
#include "storage/sql_text.h"

#include <QStringList>

#include <algorithm>

#include <sys/resource.h>

namespace kivo::storage {

namespace {

// The first value of the first row, if any.
std::optional<QString> firstValue(const Outcome<TextQueryResult>& result) {
    // A failed query, no rows and a NULL value all end as no value, so countRows reports 0 for
    // each of them.
    if (!result || result->rows.isEmpty() || result->rows.first().isEmpty())
        return std::nullopt;
    return result->rows.first().first();
}

// A null pointer gives an empty text, so callers can pass on what the C interface returns without
// testing it.
QString duckText(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// Appends the rows of one chunk whose columns are all VARCHAR.
void appendChunkRows(duckdb_data_chunk chunk, idx_t columnCount,
                     QList<QList<std::optional<QString>>>& rows) {
    // The vectors belong to the chunk, so the views are built anew for each chunk and are gone
    // before the caller destroys it.
    std::vector<ColumnView> columns;
    for (idx_t c = 0; c < columnCount; ++c)
        columns.emplace_back(duckdb_data_chunk_get_vector(chunk, c));
    const idx_t size = duckdb_data_chunk_get_size(chunk);
    for (idx_t r = 0; r < size; ++r) {
        QList<std::optional<QString>> row;
        row.reserve(qsizetype(columnCount));
        // The NULL test comes before the value is read, and it keeps SQL NULL apart from an empty
        // text.
        for (const ColumnView& column : columns)
            row.append(column.isNull(r) ? std::nullopt : std::optional(column.textAt(r)));
        rows.append(std::move(row));
    }
}

// Runs the statements in list order and stops at the first failure; those already run stay in
// effect.
Status execAll(DuckSession& session, const QStringList& statements) {
    for (const QString& statement : statements) {
        if (Status status = session.exec(statement); !status)
            return status;
    }
    return Status::success();
}

} // namespace

QString quoteIdentifier(const QString& name) {
    return quote(name, Dialect::DuckDb);
}

// The text is placed inside a FROM clause, so it must be a query that can stand there, such as
// SELECT or DESCRIBE. A trailing semicolon or line comment would break the closing parenthesis.
// For "SELECT 42 AS a" the result is column "a" with the text "42".
Outcome<TextQueryResult> queryText(DuckSession& session, const QString& sql) {
    if (!session.connection())
        return Outcome<TextQueryResult>::failure(session.error());
    // DuckDB renders every value as text itself, whatever its type, lists and structs included;
    // the wrapper keeps the statement's column names and row order.
    const QByteArray wrapped =
        (QStringLiteral("SELECT COLUMNS(*)::VARCHAR FROM (") + sql + QLatin1Char(')')).toUtf8();
    duckdb_result result;
    if (duckdb_query(session.connection(), wrapped.constData(), &result) != DuckDBSuccess) {
        // The error text belongs to the result, so it is copied before the result is destroyed; a
        // failed query's result needs destroying as well.
        const QString error = duckText(duckdb_result_error(&result));
        duckdb_destroy_result(&result);
        return Outcome<TextQueryResult>::failure(error);
    }
    TextQueryResult text;
    const idx_t columnCount = duckdb_column_count(&result);
    for (idx_t c = 0; c < columnCount; ++c)
        text.columns.append(duckText(duckdb_column_name(&result, c)));
    text.rows.reserve(qsizetype(duckdb_row_count(&result)));
    // Fetching returns null after the last chunk, which ends the loop. Each fetched chunk is owned
    // here and must be destroyed.
    while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
        appendChunkRows(chunk, columnCount, text.rows);
        duckdb_destroy_data_chunk(&chunk);
    }
    duckdb_destroy_result(&result);
    return Outcome<TextQueryResult>::success(std::move(text));
}

std::int64_t countRows(PipelineContext& context, const QString& table) {
    const auto count = firstValue(queryText(
        context.session, QStringLiteral("SELECT count(*) FROM %1").arg(quoteIdentifier(table))));
    return count ? count->toLongLong() : 0;
}

QStringList columnNames(PipelineContext& context, const QString& table) {
    const auto described =
        queryText(context.session, QStringLiteral("SELECT column_name FROM (DESCRIBE %1)")
                                       .arg(quoteIdentifier(table)));
    QStringList names;
    // A table that cannot be described gives an empty list rather than an error; measureTotals
    // relies on this to recognise a missing table.
    if (!described)
        return names;
    for (const auto& row : described->rows)
        names.append(row.isEmpty() ? QString() : row.first().value_or(QString()));
    return names;
}

// Extracting only parses, so the statements can be counted and checked before any of them runs.
// The branches set a status instead of returning, so that the handles are released at the end
// whichever way it goes.
Status execOneStatement(DuckSession& session, const QString& sql, const StatementCheck& check) {
    if (!session.connection())
        return Status::failure(session.error());
    duckdb_extracted_statements extracted = nullptr;
    const idx_t count =
        duckdb_extract_statements(session.connection(), sql.toUtf8().constData(), &extracted);
    Status status;
    // A parse error also yields a count of 0, and its message is read from the extracted handle,
    // which must still exist here.
    if (count == 0) {
        status = Status::failure(
            QStringLiteral("DuckDB: %1").arg(duckText(duckdb_extract_statements_error(extracted))));
    } else if (count > 1) {
        // "CREATE TABLE a AS SELECT 1; DROP TABLE b" counts 2 and is refused with neither part
        // run.
        status = Status::failure(
            QStringLiteral("only one SQL statement is allowed, found %1.").arg(count));
    } else if (Status checked = check ? check() : Status::success(); !checked) {
        status = checked;
    } else {
        duckdb_prepared_statement prepared = nullptr;
        // Index 0 is the only statement, since the count is known to be 1 here.
        if (duckdb_prepare_extracted_statement(session.connection(), extracted, 0, &prepared) !=
            DuckDBSuccess) {
            status = Status::failure(
                QStringLiteral("DuckDB: %1").arg(duckText(duckdb_prepare_error(prepared))));
        } else {
            duckdb_result result;
            if (duckdb_execute_prepared(prepared, &result) != DuckDBSuccess)
                status = Status::failure(duckDbError(&result));
            // The result is destroyed after a failed execution too, once its error has been read.
            duckdb_destroy_result(&result);
        }
        // A failed prepare still leaves a handle that holds the error, so it is destroyed on both
        // paths.
        duckdb_destroy_prepare(&prepared);
    }
    duckdb_destroy_extracted(&extracted);
    return status;
}

Status execStep(PipelineContext& context, const QString& sql, const QString& stepContext) {
    // The lambda borrows the context and the SQL by reference, which is enough because the check
    // is called before execOneStatement returns.
    const Status status = execOneStatement(context.session, sql,
                                           [&] { return refuseActingFunctions(context, sql); });
    if (status)
        return status;
    // Refusals and DuckDB errors get the same prefix: with the context "S", a DuckDB error reads
    // "S: DuckDB: ...".
    return Status::failure(QStringLiteral("%1: %2").arg(stepContext, status.error));
}

Status limitResources(DuckSession& session) {
    return execAll(session,
                   {QStringLiteral("SET autoinstall_known_extensions = false"),
                    QStringLiteral("SET autoload_known_extensions = false"),
                    QStringLiteral("SET temp_directory = ''"),
                    QStringLiteral("SET memory_limit = %1")
                        .arg(sqlString(QLatin1String(kPipelineMemoryLimit)))});
}

std::uint64_t pipelineAddressSpace() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return kPipelineAddressSpace;
    // An unlimited value is a huge number, so the minimum passes over it. With a soft limit of 2
    // GB the answer is 2 GB, and a higher limit still gives 4 GB.
    return std::min<std::uint64_t>({kPipelineAddressSpace, limit.rlim_cur, limit.rlim_max});
}

QString memoryLimitText(std::uint64_t bytes) {
    // Three significant digits without trailing zeros: 2684354560 bytes divided by 2^30 gives "2.5
    // GB".
    return QStringLiteral("%1 GB").arg(double(bytes) / double(std::uint64_t(1) << 30), 0, 'g', 3);
}

Status lockDown(DuckSession& session) {
    // The order matters: once the configuration is locked, the setting for external access could
    // no longer be changed.
    return execAll(session, {QStringLiteral("SET enable_external_access = false"),
                             QStringLiteral("SET lock_configuration = true")});
}

} // namespace kivo::storage
