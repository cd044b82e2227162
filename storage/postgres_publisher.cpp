/*
 * Loads a run's tables into PostgreSQL and runs queries whose rows come back as text, with a new
 * connection for each call. A publication sends BEGIN, creates what is missing, deletes the run's
 * earlier rows, streams the new ones with COPY and ends with COMMIT; the first step that fails
 * stops the sequence and leads to ROLLBACK. Both query functions hand their libpq result to
 * takeRows, which copies it into Qt values before the result is cleared.
 */
#include "storage/postgres_publisher.h"

#include "storage/postgres_connection.h"
#include "storage/sql_text.h"

#include <QByteArray>

#include <libpq-fe.h>

namespace kivo::storage {

namespace {

// libpq ends its messages with a newline, which trimming removes so the text fits inside a longer
// message.
QString resultError(const PGresult* result) {
    return QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
}

Status deleteRunRows(const PostgresConnection& connection, const QString& table,
                     const RunTables& tables, const QString& schema) {
    // A table name cannot be a parameter, so it is quoted into the text; the run id goes
    // separately as $1 and needs no quoting.
    const QByteArray sql = QStringLiteral("DELETE FROM %1 WHERE \"run_id\" = $1")
                               .arg(qualifiedName(table, Dialect::Postgres, schema))
                               .toUtf8();
    // The parameter array holds only a pointer into these bytes, so they need a variable that
    // outlives the call.
    const QByteArray runId = tables.runId.toUtf8();
    const char* values[1] = {runId.constData()};
    const PostgresResult result(PQexecParams(connection.handle(), sql.constData(), 1, nullptr,
                                             values, nullptr, nullptr, 0));
    // Deleting no rows is also PGRES_COMMAND_OK, so a run published for the first time passes.
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        return Status::failure(QStringLiteral("PostgreSQL: %1").arg(resultError(result.get())));
    return Status::success();
}

// Follows the COPY protocol in its fixed order: start, data, end, then results. The column list is
// spelled out so that fields match by name, whatever order the database table keeps its columns
// in.
Status copyTable(const PostgresConnection& connection, const Table& table, const QString& schema) {
    QStringList names;
    for (const TableColumn& column : table.columns)
        names.append(quote(column.name, Dialect::Postgres));
    const QString sql = QStringLiteral("COPY %1 (%2) FROM STDIN")
                            .arg(qualifiedName(table.name, Dialect::Postgres, schema),
                                 names.join(QStringLiteral(", ")));
    if (const PostgresResult started(PQexec(connection.handle(), sql.toUtf8().constData()));
        PQresultStatus(started.get()) != PGRES_COPY_IN)
        return Status::failure(
            QStringLiteral("PostgreSQL COPY %1: %2").arg(table.name, resultError(started.get())));

    const bool sent = sendCopyBuffers(table, [&](const QByteArray& data) {
        // libpq takes the length as an int; a buffer exceeds the limit by no more than its last
        // row.
        return PQputCopyData(connection.handle(), data.constData(),
                             static_cast<int>(data.size())) == 1;
    });
    if (!sent) {
        // A non-null message makes the server fail the COPY, so the rows already sent are not
        // kept.
        PQputCopyEnd(connection.handle(), "client error");
        return Status::failure(QStringLiteral("PostgreSQL COPY %1 failed while sending: %2")
                                   .arg(table.name, connection.errorMessage()));
    }
    // Success here means only that the end marker was sent. Whether the server accepted the rows,
    // for example without a duplicate key, shows in the results read below.
    if (PQputCopyEnd(connection.handle(), nullptr) != 1)
        return Status::failure(QStringLiteral("PostgreSQL COPY %1 could not finish: %2")
                                   .arg(table.name, connection.errorMessage()));

    // Every result is collected, so the connection is free again; the first failure is the one
    // reported.
    Status status;
    // PQgetResult returns null once the command is finished, which ends the loop.
    while (const PostgresResult result{PQgetResult(connection.handle())}) {
        if (status.ok() && PQresultStatus(result.get()) != PGRES_COMMAND_OK)
            status = Status::failure(QStringLiteral("PostgreSQL COPY %1: %2")
                                         .arg(table.name, resultError(result.get())));
    }
    return status;
}

// Expects an open transaction and returns at the first failure without ending it; publishPostgres
// does the rollback.
Status publishInTransaction(const PostgresConnection& connection, const RunTables& tables,
                            const QString& schema) {
    if (!schema.isEmpty()) {
        if (Status status = connection.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1")
                                                .arg(quote(schema, Dialect::Postgres)));
            !status)
            return status;
    }
    // Tables are cleared from last to first and filled from first to last: with six tables, index
    // 5 is cleared first and index 0, "kivo_runs", last. The signed index lets the loop end at -1,
    // and an empty list never enters it.
    for (qsizetype i = tables.tables.size() - 1; i >= 0; --i) {
        const Table& table = tables.tables[i];
        // Creation comes before the delete, which would fail on a missing table.
        if (Status status = connection.exec(createTableSql(table, Dialect::Postgres, schema));
            !status)
            return status;
        if (Status status = deleteRunRows(connection, table.name, tables, schema); !status)
            return status;
    }
    // Copying waits until the run's old rows are gone, since they could collide with the new ones
    // on the primary key.
    for (const Table& table : tables.tables) {
        if (Status status = copyTable(connection, table, schema); !status)
            return status;
    }
    return connection.exec(QStringLiteral("COMMIT"));
}

// The rows of a query's result; only a result with rows is a success.
Outcome<QList<QList<QVariant>>> takeRows(PostgresResult owned, QStringList* columnNames) {
    using Rows = QList<QList<QVariant>>;
    const PGresult* result = owned.get();
    // A command without a result set ends as PGRES_COMMAND_OK and fails here, while a SELECT that
    // finds nothing succeeds with an empty list. On failure the caller's column names stay
    // untouched.
    if (PQresultStatus(result) != PGRES_TUPLES_OK)
        return fail(QStringLiteral("PostgreSQL: %1").arg(resultError(result)));
    const int columns = PQnfields(result);
    if (columnNames != nullptr) {
        columnNames->clear();
        for (int c = 0; c < columns; ++c)
            columnNames->append(QString::fromUtf8(PQfname(result, c)));
    }
    Rows rows;
    const int count = PQntuples(result);
    rows.reserve(count);
    for (int r = 0; r < count; ++r) {
        QList<QVariant> row;
        row.reserve(columns);
        // PQgetvalue gives an empty string for SQL NULL too, so only PQgetisnull can tell the two
        // apart.
        for (int c = 0; c < columns; ++c)
            row.append(PQgetisnull(result, r, c)
                           ? QVariant()
                           : QVariant(QString::fromUtf8(PQgetvalue(result, r, c))));
        rows.append(row);
    }
    return Outcome<Rows>::success(rows);
}

} // namespace

bool sendCopyBuffers(const Table& table, const std::function<bool(const QByteArray&)>& send) {
    // Whole rows go into a buffer that is sent once it passes the limit, so no row is split.
    QByteArray buffer;
    for (const QList<QVariant>& row : table.rows) {
        // The table's columns set the field count: a short row is filled up with nulls, and extra
        // cells are left out.
        for (qsizetype c = 0; c < table.columns.size(); ++c) {
            if (c > 0)
                buffer += '\t';
            buffer += copyTextField(c < row.size() ? row[c] : QVariant(), table.columns[c].type);
        }
        buffer += '\n';
        // With rows of 600000 bytes, the first stays in the buffer, the second brings it to
        // 1200000 and triggers a send, and a third is left for the final send.
        if (buffer.size() > kPostgresCopyBufferBytes) {
            if (!send(buffer))
                return false;
            buffer.clear();
        }
    }
    return buffer.isEmpty() || send(buffer);
}

bool hasPostgresSupport() {
    return true;
}

Outcome<QList<QList<QVariant>>> queryPostgres(const DatabaseTarget& target, const QString& sql,
                                              QStringList* columnNames) {
    const PostgresConnection connection(target);
    if (!connection.error().isEmpty())
        return fail(connection.error());
    // PQexec accepts several statements in one text and returns the last one's result, unlike the
    // read-only variant below.
    return takeRows(PostgresResult(PQexec(connection.handle(), sql.toUtf8().constData())),
                    columnNames);
}

Outcome<QList<QList<QVariant>>>
queryPostgresReadOnly(const DatabaseTarget& target, const QString& sql, QStringList* columnNames) {
    using Rows = QList<QList<QVariant>>;
    const PostgresConnection connection(target);
    if (!connection.error().isEmpty())
        return fail(connection.error());
    // The query must not run unless this succeeds, as it would then execute outside the read-only
    // transaction.
    if (Status started = connection.exec(QStringLiteral("START TRANSACTION READ ONLY")); !started)
        return fail(started);
    // The extended protocol takes exactly one statement, so the query cannot end the read-only
    // transaction and carry on with statements of its own.
    Outcome<Rows> rows =
        takeRows(PostgresResult(PQexecParams(connection.handle(), sql.toUtf8().constData(), 0,
                                             nullptr, nullptr, nullptr, nullptr, 0)),
                 columnNames);
    // Sent whether or not the query worked; the rows are already copied, so its status does not
    // affect the answer.
    connection.exec(QStringLiteral("ROLLBACK"));
    return rows;
}

Status publishPostgres(const RunTables& tables, const DatabaseTarget& target) {
    const PostgresConnection connection(target);
    if (!connection.error().isEmpty())
        return Status::failure(connection.error());
    if (Status status = connection.exec(QStringLiteral("BEGIN")); !status)
        return status;
    if (Status status = publishInTransaction(connection, tables, target.schema); !status) {
        // The status was taken before this command, so the caller sees the original failure and
        // not the rollback's outcome.
        connection.exec(QStringLiteral("ROLLBACK"));
        return status;
    }
    return Status::success();
}

} // namespace kivo::storage
