/*
 * Writes the tables of a run to SQL Server through ODBC, and runs single queries whose values come
 * back as text. publishSqlServer opens a connection, lets publishInTransaction create what is
 * missing, delete the run's old rows and insert the new ones, and then commits or rolls back. Rows
 * travel in batches: fillElement copies values into the ColumnBuffers of each column, bindColumn
 * hands these arrays to the driver, and one execution inserts the whole batch. The driver reads
 * bound memory only when a statement is executed, so buffers must stay alive and in place from
 * binding until then.
 */
#include "storage/sqlserver_publisher.h"

#include "storage/odbc_connection.h"
#include "storage/sql_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <sqlext.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace kivo::storage {

namespace {

constexpr SQLLEN kTextElementBytes = 1601; // 400 characters of up to four UTF-8 bytes, and a zero
// Has to agree with the NVARCHAR(400) that sqlType gives text columns, or the server would refuse
// texts that passed the cut here.
constexpr int kTextCharacters = 400;

bool succeeded(SQLRETURN code) {
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

// Runs one statement whose result rows, if it has some, are not read. A given `runId` is bound to
// the first and only "?" of `sql`.
Status execSqlServer(SQLHDBC dbc, const QString& sql,
                     const std::optional<QString>& runId = std::nullopt) {
    OdbcStatement statement(dbc);
    // Without a statement handle the reason for the failure is recorded on the connection, so the
    // diagnostics are read from there.
    if (statement.handle() == SQL_NULL_HSTMT)
        return fail(QStringLiteral("SQL Server: %1").arg(odbcDiagnostics(SQL_HANDLE_DBC, dbc)));
    QByteArray runIdBytes = runId ? runId->toUtf8() : QByteArray();
    // Bound by address and read at execution, so the bytes and their length are declared outside
    // the block that binds them.
    SQLLEN runIdLength = runIdBytes.size();
    if (runId) {
        SQLBindParameter(statement.handle(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 400, 0,
                         runIdBytes.data(), runIdLength, &runIdLength);
    }
    QByteArray text = sql.toUtf8();
    const SQLRETURN code =
        SQLExecDirectA(statement.handle(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
    // ODBC 3 answers SQL_NO_DATA when a DELETE matches no row, which is the normal case when a run
    // is published for the first time.
    if (succeeded(code) || code == SQL_NO_DATA)
        return Status::success();
    return fail(QStringLiteral("SQL Server: %1").arg(statement.diagnostics()));
}

QString doubledQuotes(QString text) {
    return text.replace(QLatin1Char('\''), QStringLiteral("''"));
}

// The parameter buffers of one column for a whole batch; reused by every batch of a table.
struct ColumnBuffers {
    // Texts lie in slots of equal size: element 2 starts at byte 2 x 1601 = 3202. Timestamps use
    // these slots too, as they are sent as text.
    std::vector<char> text = std::vector<char>(kSqlServerBatchRows * kTextElementBytes);
    std::vector<SQLBIGINT> integers = std::vector<SQLBIGINT>(kSqlServerBatchRows);
    std::vector<double> doubles = std::vector<double>(kSqlServerBatchRows);
    std::vector<unsigned char> bits = std::vector<unsigned char>(kSqlServerBatchRows);
    // One entry for each row, telling the driver whether the element is NULL, a zero-terminated
    // text or a plain value.
    std::vector<SQLLEN> indicators = std::vector<SQLLEN>(kSqlServerBatchRows, SQL_NULL_DATA);
};

// Stores one text in its slot. Slots are not cleared between batches, so the zero written after
// the bytes is what hides the rest of a longer text from an earlier batch; SQL_NTS makes the
// driver stop there.
void putText(ColumnBuffers& buffers, int element, const QByteArray& bytes) {
    char* target = buffers.text.data() + element * kTextElementBytes;
    // Copies at most 1600 bytes, which leaves the last byte of the slot for the zero.
    const qsizetype count = std::min<qsizetype>(bytes.size(), kTextElementBytes - 1);
    std::memcpy(target, bytes.constData(), static_cast<size_t>(count));
    target[count] = '\0';
    buffers.indicators[element] = SQL_NTS;
}

void fillElement(ColumnBuffers& buffers, int element, const QVariant& value, ColumnType type) {
    // Starts as NULL because the buffers still hold the previous batch. The paths below that store
    // no value, such as a missing or non-finite one, then need no further step.
    buffers.indicators[element] = SQL_NULL_DATA;
    if (!value.isValid() || value.isNull())
        return;
    switch (type) {
    case ColumnType::Integer:
        buffers.integers[element] = value.toLongLong();
        // For a type of fixed size the driver looks here only for SQL_NULL_DATA, so 0 just says
        // that a value is present.
        buffers.indicators[element] = 0;
        return;
    case ColumnType::Double: {
        const double number = value.toDouble();
        if (std::isfinite(number)) {
            buffers.doubles[element] = number;
            buffers.indicators[element] = 0;
        }
        return;
    }
    case ColumnType::Boolean:
        buffers.bits[element] = value.toBool() ? 1 : 0;
        buffers.indicators[element] = 0;
        return;
    case ColumnType::Timestamp:
        // DATETIME2 keeps no time zone, so the time is turned into UTC before it is written as
        // text.
        putText(buffers, element,
                value.toDateTime()
                    .toUTC()
                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                    .toUtf8());
        return;
    case ColumnType::Text:
        break;
    }
    // left() counts UTF-16 units, each of which takes at most three bytes in UTF-8. 400 units need
    // no more than 1200 bytes, so putText has nothing left to cut.
    putText(buffers, element, value.toString().left(kTextCharacters).toUtf8());
}

// Binds the whole array of one column to the "?" with this number. The starting values describe a
// text buffer, shared by Text and Timestamp; the other types replace buffer and C type.
// elementBytes is the distance between two slots and matters only for character data, since the
// driver knows the size of the fixed types.
SQLRETURN bindColumn(SQLHSTMT statement, int number, ColumnType type, ColumnBuffers& buffers) {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_WVARCHAR;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLPOINTER buffer = buffers.text.data();
    SQLLEN elementBytes = 0;
    switch (type) {
    case ColumnType::Integer:
        cType = SQL_C_SBIGINT;
        sqlType = SQL_BIGINT;
        buffer = buffers.integers.data();
        break;
    case ColumnType::Double:
        cType = SQL_C_DOUBLE;
        sqlType = SQL_DOUBLE;
        buffer = buffers.doubles.data();
        break;
    case ColumnType::Boolean:
        cType = SQL_C_BIT;
        sqlType = SQL_BIT;
        buffer = buffers.bits.data();
        break;
    case ColumnType::Timestamp:
        sqlType = SQL_TYPE_TIMESTAMP;
        size = 27;
        // Matches the three decimals of the seconds that fillElement writes.
        digits = 3;
        elementBytes = kTextElementBytes;
        break;
    case ColumnType::Text:
        size = kTextCharacters;
        elementBytes = kTextElementBytes;
        break;
    }
    return SQLBindParameter(statement, static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT, cType,
                            sqlType, size, digits, buffer, elementBytes, buffers.indicators.data());
}

// Inserts the rows in batches, so 2500 rows take three executions of 1000, 1000 and 500. It
// returns at the first failure and leaves the batches already inserted to the caller's rollback.
Status insertTable(SQLHDBC dbc, const Table& table, const QString& schema) {
    if (table.rows.isEmpty())
        return Status::success();
    QStringList names;
    QStringList markers;
    for (const TableColumn& column : table.columns) {
        names.append(quote(column.name, Dialect::SqlServer));
        markers.append(QStringLiteral("?"));
    }
    QByteArray sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                         .arg(qualifiedName(table.name, Dialect::SqlServer, schema),
                              names.join(QStringLiteral(", ")), markers.join(QStringLiteral(", ")))
                         .toUtf8();
    // Allocated once for each table and never resized, so the addresses given to the driver stay
    // valid in every batch.
    std::vector<ColumnBuffers> buffers(table.columns.size());
    std::vector<SQLUSMALLINT> rowStatus(kSqlServerBatchRows);

    for (qsizetype first = 0; first < table.rows.size(); first += kSqlServerBatchRows) {
        const int batch =
            static_cast<int>(std::min<qsizetype>(kSqlServerBatchRows, table.rows.size() - first));
        // A new statement for each batch carries over no bindings or attributes from the one
        // before.
        OdbcStatement statement(dbc);
        if (statement.handle() == SQL_NULL_HSTMT)
            return fail(QStringLiteral("SQL Server insert into %1: %2")
                            .arg(table.name, odbcDiagnostics(SQL_HANDLE_DBC, dbc)));
        SQLSetStmtAttr(statement.handle(), SQL_ATTR_PARAM_BIND_TYPE,
                       reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
        // The driver reads only this many elements, so a shorter last batch does not send the rows
        // left over in the buffers.
        SQLSetStmtAttr(statement.handle(), SQL_ATTR_PARAMSET_SIZE,
                       reinterpret_cast<SQLPOINTER>(SQLULEN(batch)), 0);
        // A driver may report success with information while some rows of the array failed;
        // the per-row status is what tells.
        std::fill(rowStatus.begin(), rowStatus.end(), SQLUSMALLINT(SQL_PARAM_UNUSED));
        SQLSetStmtAttr(statement.handle(), SQL_ATTR_PARAM_STATUS_PTR, rowStatus.data(), 0);

        for (int c = 0; c < table.columns.size(); ++c) {
            for (int j = 0; j < batch; ++j) {
                const QList<QVariant>& row = table.rows[first + j];
                // A row shorter than the column list is filled up with NULL.
                fillElement(buffers[c], j, c < row.size() ? row[c] : QVariant(),
                            table.columns[c].type);
            }
            // ODBC numbers parameters from 1. Binding copies no values; they are read from the
            // buffers by the execution below.
            if (!succeeded(
                    bindColumn(statement.handle(), c + 1, table.columns[c].type, buffers[c])))
                return fail(QStringLiteral("SQL Server bind %1.%2: %3")
                                .arg(table.name, table.columns[c].name, statement.diagnostics()));
        }
        if (!succeeded(SQLExecDirectA(statement.handle(), reinterpret_cast<SQLCHAR*>(sql.data()),
                                      SQL_NTS)))
            return fail(QStringLiteral("SQL Server insert into %1: %2")
                            .arg(table.name, statement.diagnostics()));
        for (int j = 0; j < batch; ++j) {
            // A row the driver did not process keeps SQL_PARAM_UNUSED and counts as failed too.
            // The reported number runs over the whole table from 1: j = 4 in the second batch is
            // row 1005.
            if (rowStatus[j] != SQL_PARAM_SUCCESS && rowStatus[j] != SQL_PARAM_SUCCESS_WITH_INFO)
                return fail(
                    QStringLiteral("SQL Server insert into %1: row %2 failed: %3")
                        .arg(table.name, QString::number(first + j + 1), statement.diagnostics()));
        }
    }
    return Status::success();
}

// Stops at the first failure without undoing anything; the rollback is the task of
// publishSqlServer.
Status publishInTransaction(const OdbcConnection& connection, const RunTables& tables,
                            const QString& schema) {
    if (!schema.isEmpty()) {
        QString bracketed = schema;
        // CREATE SCHEMA must be alone in its batch, hence the EXEC, and the name is quoted twice:
        // first for the brackets, then for the string literal around them. The schema a]b'c
        // becomes a]]b''c in the literal, and EXEC runs CREATE SCHEMA [a]]b'c].
        bracketed.replace(QLatin1Char(']'), QStringLiteral("]]"));
        if (Status status = execSqlServer(
                connection.handle(),
                QStringLiteral("IF SCHEMA_ID(N'%1') IS NULL EXEC(N'CREATE SCHEMA [%2]')")
                    .arg(doubledQuotes(schema), doubledQuotes(bracketed)));
            !status)
            return status;
    }
    // Goes from the last table to the first, the reverse of the inserts below, so the run's rows
    // leave a table only after they have left the tables that follow it.
    for (qsizetype i = tables.tables.size() - 1; i >= 0; --i) {
        const Table& table = tables.tables[i];
        if (Status status = execSqlServer(connection.handle(),
                                          createTableSql(table, Dialect::SqlServer, schema));
            !status)
            return status;
        const QString deletion = QStringLiteral("DELETE FROM %1 WHERE [run_id] = ?")
                                     .arg(qualifiedName(table.name, Dialect::SqlServer, schema));
        // The table exists by now, created by the step above if need be, so the DELETE has
        // something to work on.
        if (Status status = execSqlServer(connection.handle(), deletion, tables.runId); !status)
            return status;
    }
    // Inserts begin once every table has lost the run's old rows, so publishing a run again does
    // not collide with its own earlier keys.
    for (const Table& table : tables.tables) {
        if (Status status = insertTable(connection.handle(), table, schema); !status)
            return status;
    }
    return Status::success();
}

} // namespace

bool hasSqlServerSupport() {
    return true;
}

Outcome<QList<QList<QVariant>>> querySqlServer(const DatabaseTarget& target, const QString& sql) {
    using Rows = QList<QList<QVariant>>;
    const OdbcConnection connection(target);
    if (!connection.error().isEmpty())
        return fail(connection.error());
    OdbcStatement statement(connection.handle());
    QByteArray text = sql.toUtf8();
    if (statement.handle() == SQL_NULL_HSTMT ||
        !succeeded(
            SQLExecDirectA(statement.handle(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)))
        return Outcome<Rows>::failure(
            QStringLiteral("SQL Server: %1").arg(statement.diagnostics()));
    SQLSMALLINT columns = 0;
    SQLNumResultCols(statement.handle(), &columns);
    Rows rows;
    while (succeeded(SQLFetch(statement.handle()))) {
        QList<QVariant> row;
        for (SQLUSMALLINT column = 1; column <= columns; ++column) {
            // One byte is taken by the terminating zero. Each column is asked for once, so what
            // does not fit is dropped.
            char buffer[4096] = {};
            SQLLEN indicator = 0;
            SQLGetData(statement.handle(), column, SQL_C_CHAR, buffer, sizeof(buffer), &indicator);
            // An invalid QVariant stands for NULL, which keeps it apart from an empty text.
            row.append(indicator == SQL_NULL_DATA ? QVariant()
                                                  : QVariant(QString::fromUtf8(buffer)));
        }
        rows.append(row);
    }
    return Outcome<Rows>::success(rows);
}

Status publishSqlServer(const RunTables& tables, const DatabaseTarget& target) {
    const OdbcConnection connection(target);
    if (!connection.error().isEmpty())
        return Status::failure(connection.error());
    if (Status status = publishInTransaction(connection, tables, target.schema); !status) {
        // The outcome of the rollback is ignored, so the caller gets the error that made it
        // necessary.
        connection.endTransaction(false);
        return status;
    }
    // A failed commit is reported as a failed publish.
    return connection.endTransaction(true);
}

} // namespace kivo::storage
