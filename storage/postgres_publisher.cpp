#include "storage/postgres_publisher.h"

#include "storage/postgres_connection.h"
#include "storage/sql_text.h"

#include <QByteArray>

#include <libpq-fe.h>

namespace kivo::storage {

namespace {

QString resultError(const PGresult* result) {
    return QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
}

QString deleteRunRows(const PostgresConnection& connection, const QString& table,
                      const RunTables& tables, const QString& schema) {
    const QByteArray sql = QStringLiteral("DELETE FROM %1 WHERE \"run_id\" = $1")
                               .arg(qualifiedName(table, Dialect::Postgres, schema))
                               .toUtf8();
    const QByteArray runId = tables.runId.toUtf8();
    const char* values[1] = {runId.constData()};
    PGresult* result =
        PQexecParams(connection.handle(), sql.constData(), 1, nullptr, values, nullptr, nullptr, 0);
    QString error;
    if (PQresultStatus(result) != PGRES_COMMAND_OK)
        error = QStringLiteral("PostgreSQL: %1").arg(resultError(result));
    PQclear(result);
    return error;
}

QString copyTable(const PostgresConnection& connection, const Table& table, const QString& schema) {
    QStringList names;
    for (const TableColumn& column : table.columns)
        names.append(quote(column.name, Dialect::Postgres));
    const QString sql = QStringLiteral("COPY %1 (%2) FROM STDIN")
                            .arg(qualifiedName(table.name, Dialect::Postgres, schema),
                                 names.join(QStringLiteral(", ")));
    PGresult* started = PQexec(connection.handle(), sql.toUtf8().constData());
    const bool copying = PQresultStatus(started) == PGRES_COPY_IN;
    const QString startError = resultError(started);
    PQclear(started);
    if (!copying)
        return QStringLiteral("PostgreSQL COPY %1: %2").arg(table.name, startError);

    auto send = [&](const QByteArray& data) {
        return PQputCopyData(connection.handle(), data.constData(),
                             static_cast<int>(data.size())) == 1;
    };
    // Whole rows go into a buffer that is sent once it passes the limit, so no row is split.
    QByteArray buffer;
    bool sendFailed = false;
    for (const QList<QVariant>& row : table.rows) {
        for (qsizetype c = 0; c < table.columns.size(); ++c) {
            if (c > 0)
                buffer += '\t';
            buffer += copyTextField(c < row.size() ? row[c] : QVariant(), table.columns[c].type);
        }
        buffer += '\n';
        if (buffer.size() > kPostgresCopyBufferBytes) {
            sendFailed = !send(buffer);
            if (sendFailed)
                break;
            buffer.clear();
        }
    }
    if (!sendFailed && !buffer.isEmpty())
        sendFailed = !send(buffer);
    if (sendFailed) {
        PQputCopyEnd(connection.handle(), "client error");
        return QStringLiteral("PostgreSQL COPY %1 failed while sending: %2")
            .arg(table.name, connection.errorMessage());
    }
    if (PQputCopyEnd(connection.handle(), nullptr) != 1)
        return QStringLiteral("PostgreSQL COPY %1 could not finish: %2")
            .arg(table.name, connection.errorMessage());

    QString error;
    while (PGresult* result = PQgetResult(connection.handle())) {
        if (error.isEmpty() && PQresultStatus(result) != PGRES_COMMAND_OK)
            error = QStringLiteral("PostgreSQL COPY %1: %2").arg(table.name, resultError(result));
        PQclear(result);
    }
    return error;
}

QString publishInTransaction(const PostgresConnection& connection, const RunTables& tables,
                             const QString& schema) {
    if (!schema.isEmpty()) {
        if (QString error = connection.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1")
                                                .arg(quote(schema, Dialect::Postgres)));
            !error.isEmpty())
            return error;
    }
    for (qsizetype i = tables.tables.size() - 1; i >= 0; --i) {
        const Table& table = tables.tables[i];
        if (QString error = connection.exec(createTableSql(table, Dialect::Postgres, schema));
            !error.isEmpty())
            return error;
        if (QString error = deleteRunRows(connection, table.name, tables, schema); !error.isEmpty())
            return error;
    }
    for (const Table& table : tables.tables) {
        if (QString error = copyTable(connection, table, schema); !error.isEmpty())
            return error;
    }
    return connection.exec(QStringLiteral("COMMIT"));
}

// The rows of a query's result, which it clears; only a result with rows is a success.
Outcome<QList<QList<QVariant>>> takeRows(PGresult* result, QStringList* columnNames) {
    using Rows = QList<QList<QVariant>>;
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        const QString error = QStringLiteral("PostgreSQL: %1").arg(resultError(result));
        PQclear(result);
        return Outcome<Rows>::failure(error);
    }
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
        for (int c = 0; c < columns; ++c)
            row.append(PQgetisnull(result, r, c)
                           ? QVariant()
                           : QVariant(QString::fromUtf8(PQgetvalue(result, r, c))));
        rows.append(row);
    }
    PQclear(result);
    return Outcome<Rows>::success(rows);
}

} // namespace

bool hasPostgresSupport() {
    return true;
}

Outcome<QList<QList<QVariant>>> queryPostgres(const DatabaseTarget& target, const QString& sql,
                                              QStringList* columnNames) {
    const PostgresConnection connection(target);
    if (QString error = connection.check(); !error.isEmpty())
        return Outcome<QList<QList<QVariant>>>::failure(error);
    PGresult* result = PQexec(connection.handle(), sql.toUtf8().constData());
    return takeRows(result, columnNames);
}

Outcome<QList<QList<QVariant>>> queryPostgresReadOnly(const DatabaseTarget& target,
                                                      const QString& sql,
                                                      QStringList* columnNames) {
    using Rows = QList<QList<QVariant>>;
    const PostgresConnection connection(target);
    if (QString error = connection.check(); !error.isEmpty())
        return Outcome<Rows>::failure(error);
    if (QString error = connection.exec(QStringLiteral("START TRANSACTION READ ONLY"));
        !error.isEmpty())
        return Outcome<Rows>::failure(error);
    // The extended protocol takes exactly one statement, so the query cannot end the read-only
    // transaction and carry on with statements of its own.
    PGresult* result = PQexecParams(connection.handle(), sql.toUtf8().constData(), 0, nullptr,
                                    nullptr, nullptr, nullptr, 0);
    Outcome<Rows> rows = takeRows(result, columnNames);
    connection.exec(QStringLiteral("ROLLBACK"));
    return rows;
}

Status publishPostgres(const RunTables& tables, const DatabaseTarget& target) {
    const PostgresConnection connection(target);
    if (QString error = connection.check(); !error.isEmpty())
        return Status::failure(error);
    if (QString error = connection.exec(QStringLiteral("BEGIN")); !error.isEmpty())
        return Status::failure(error);
    if (QString error = publishInTransaction(connection, tables, target.schema); !error.isEmpty()) {
        connection.exec(QStringLiteral("ROLLBACK"));
        return Status::failure(error);
    }
    return Status::success();
}

} // namespace kivo::storage
