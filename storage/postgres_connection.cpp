/*
 * Opens a PostgreSQL connection through libpq and owns it. The constructor gathers the target's
 * location, an optional password from the environment and fixed settings into parallel keyword and
 * value arrays, connects, and keeps any failure in error_. A handle whose connection failed is
 * still kept, because its message is read from it and close has to finish it.
 */
#include "storage/postgres_connection.h"

#include <QByteArray>

#include <libpq-fe.h>

#include <algorithm>
#include <utility>

namespace kivo::storage {

PostgresConnection::PostgresConnection(const DatabaseTarget& target) {
    const QByteArray location = target.location.toUtf8();
    QByteArray password;
    if (!target.passwordEnv.isEmpty())
        password = qgetenv(target.passwordEnv.toLocal8Bit().constData());

    // Keywords after "dbname" override what the expanded location says.
    const char* keywords[5] = {"dbname"};
    // The arrays hold plain pointers, so location and password must stay alive and unchanged until
    // the connect call returns. Five slots fit the fullest case: four pairs with a password and
    // the null terminator at index 4; without one the terminator sits at index 3.
    const char* values[5] = {location.constData()};
    int count = 1;
    // An unset or empty variable adds no keyword, so a password given in the location still
    // applies.
    if (!password.isEmpty()) {
        keywords[count] = "password";
        values[count++] = password.constData();
    }
    keywords[count] = "application_name";
    values[count++] = "Kivo Studio";
    keywords[count] = "client_encoding";
    values[count++] = "UTF8";
    keywords[count] = nullptr;
    values[count] = nullptr;
    // The final 1 asks libpq to expand dbname, so the location may be a whole connection string or
    // URI.
    handle_ = PQconnectdbParams(keywords, values, 1);
    // The server's notices ("already exists, skipping") are not ours to print.
    if (handle_ != nullptr)
        PQsetNoticeProcessor(
            handle_, [](void*, const char*) {}, nullptr);
    std::fill(password.begin(), password.end(), '\0');
    if (handle_ == nullptr || PQstatus(handle_) != CONNECTION_OK)
        error_ = QStringLiteral("PostgreSQL connection failed: %1").arg(errorMessage());
}

PostgresConnection::~PostgresConnection() {
    close();
}

PostgresConnection::PostgresConnection(PostgresConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

PostgresConnection& PostgresConnection::operator=(PostgresConnection&& other) noexcept {
    // Without this test, self-assignment would finish the very connection it is meant to keep.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

void PostgresConnection::close() {
    if (handle_ != nullptr)
        PQfinish(handle_);
    handle_ = nullptr;
}

void PostgresResultDeleter::operator()(PGresult* result) const {
    PQclear(result);
}

QString PostgresConnection::errorMessage() const {
    // libpq returns a null handle only when it cannot allocate one.
    if (handle_ == nullptr)
        return QStringLiteral("out of memory");
    return QString::fromUtf8(PQerrorMessage(handle_)).trimmed();
}

Status PostgresConnection::exec(const QString& sql) const {
    // PQexec accepts several statements in one text but returns only the last result, or the one
    // that failed.
    const PostgresResult result(PQexec(handle_, sql.toUtf8().constData()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return Status::success();
    return Status::failure(
        QStringLiteral("PostgreSQL: %1")
            .arg(QString::fromUtf8(PQresultErrorMessage(result.get())).trimmed()));
}

} // namespace kivo::storage
