#include "storage/odbc_connection.h"

#include <QByteArray>
#include <QStringList>

#include <sqlext.h>

#include <algorithm>
#include <utility>

namespace kivo::storage {

namespace {

bool succeeded(SQLRETURN code) {
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

// Overwrites a secret held in memory before its storage is released.
template <typename Buffer> void wipe(Buffer& buffer) {
    std::fill(buffer.begin(), buffer.end(), typename Buffer::value_type());
}

} // namespace

QString odbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    QStringList records;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        if (SQLGetDiagRecA(handleType, handle, record, state, &native, message, sizeof(message),
                           &length) != SQL_SUCCESS)
            break;
        records.append(QStringLiteral("[%1] %2").arg(
            QString::fromLatin1(reinterpret_cast<const char*>(state), 5),
            QString::fromUtf8(reinterpret_cast<const char*>(message))));
    }
    return records.isEmpty() ? QStringLiteral("unknown ODBC error")
                             : records.join(QStringLiteral("; "));
}

OdbcConnection::OdbcConnection(const DatabaseTarget& target) {
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
        env_ = SQL_NULL_HENV;
        error_ = QStringLiteral("Could not allocate an ODBC environment.");
        return;
    }
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
        dbc_ = SQL_NULL_HDBC;
        error_ = QStringLiteral("SQL Server connection failed: %1")
                     .arg(odbcDiagnostics(SQL_HANDLE_ENV, env_));
        return;
    }

    // The password never becomes a QString: its bytes go straight into the one buffer handed
    // to the driver manager, which is wiped as soon as the call returns. A "}" inside braces is
    // written twice, and is never part of a longer UTF-8 sequence.
    QByteArray bytes = target.location.toUtf8();
    if (!target.passwordEnv.isEmpty()) {
        QByteArray password = qgetenv(target.passwordEnv.toLocal8Bit().constData());
        if (!password.isEmpty()) {
            bytes.reserve(bytes.size() + 2 * password.size() + 8);
            bytes.append(";PWD={");
            for (const char byte : std::as_const(password)) {
                bytes.append(byte);
                if (byte == '}')
                    bytes.append(byte);
            }
            bytes.append('}');
        }
        wipe(password);
    }
    SQLCHAR completed[1024] = {};
    SQLSMALLINT completedLength = 0;
    const SQLRETURN code =
        SQLDriverConnectA(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(bytes.data()), SQL_NTS,
                          completed, sizeof(completed), &completedLength, SQL_DRIVER_NOPROMPT);
    wipe(bytes);
    std::fill(std::begin(completed), std::end(completed), SQLCHAR(0));
    if (!succeeded(code)) {
        error_ = QStringLiteral("SQL Server connection failed: %1")
                     .arg(odbcDiagnostics(SQL_HANDLE_DBC, dbc_));
        return;
    }
    // Without manual commit every statement would commit on its own and a failed load could not
    // be rolled back, so a driver that refuses it gives no connection.
    if (!succeeded(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
        error_ = QStringLiteral("SQL Server connection failed: %1")
                     .arg(odbcDiagnostics(SQL_HANDLE_DBC, dbc_));
        SQLDisconnect(dbc_);
        return;
    }
    connected_ = true;
}

OdbcConnection::~OdbcConnection() {
    close();
}

OdbcConnection::OdbcConnection(OdbcConnection&& other) noexcept
    : env_(std::exchange(other.env_, nullptr)), dbc_(std::exchange(other.dbc_, nullptr)),
      connected_(std::exchange(other.connected_, false)), error_(std::move(other.error_)) {}

OdbcConnection& OdbcConnection::operator=(OdbcConnection&& other) noexcept {
    if (this != &other) {
        close();
        env_ = std::exchange(other.env_, nullptr);
        dbc_ = std::exchange(other.dbc_, nullptr);
        connected_ = std::exchange(other.connected_, false);
        error_ = std::move(other.error_);
    }
    return *this;
}

void OdbcConnection::close() {
    // A driver refuses to disconnect while a transaction is open (a query leaves one open, as
    // autocommit is off); roll it back then, or the connection and its handle would stay.
    if (connected_ && !succeeded(SQLDisconnect(dbc_))) {
        SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        SQLDisconnect(dbc_);
    }
    if (dbc_ != SQL_NULL_HDBC)
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    connected_ = false;
    dbc_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
}

Status OdbcConnection::endTransaction(bool commit) const {
    if (succeeded(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK)))
        return Status::success();
    return Status::failure(
        QStringLiteral("SQL Server: %1").arg(odbcDiagnostics(SQL_HANDLE_DBC, dbc_)));
}

OdbcStatement::OdbcStatement(SQLHDBC dbc) {
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handle_)))
        handle_ = SQL_NULL_HSTMT;
}

OdbcStatement::~OdbcStatement() {
    close();
}

OdbcStatement::OdbcStatement(OdbcStatement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

OdbcStatement& OdbcStatement::operator=(OdbcStatement&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void OdbcStatement::close() {
    if (handle_ != SQL_NULL_HSTMT)
        SQLFreeHandle(SQL_HANDLE_STMT, handle_);
    handle_ = SQL_NULL_HSTMT;
}

QString OdbcStatement::diagnostics() const {
    return handle_ == SQL_NULL_HSTMT ? QStringLiteral("unknown ODBC error")
                                     : odbcDiagnostics(SQL_HANDLE_STMT, handle_);
}

} // namespace kivo::storage
