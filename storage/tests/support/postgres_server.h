#pragma once

#include "core/outcome.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace kivo::storage::testing {

// A throwaway PostgreSQL server for tests: its own cluster in a temporary folder, listening on
// a free loopback port only, password authentication for every connection. Runs as the
// "postgres" system user when the tests run as root. Stopped and removed when destroyed, and
// stopped by the system when the test process dies first.
class PostgresServer {
public:
    static Outcome<std::unique_ptr<PostgresServer>> start();
    ~PostgresServer();

    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    int port() const { return port_; }
    qint64 processId() const { return server_.processId(); }
    QString folder() const { return folder_.path(); }
    QString user() const { return QStringLiteral("kivo_admin"); }
    QString password() const { return password_; }

    // A libpq keyword location without a password.
    QString location(const QString& database = QStringLiteral("postgres")) const;

    // Runs SQL through psql and returns the rows, each a list of field texts; a SQL NULL reads
    // as the text "(null)". Failures carry psql's error output.
    Outcome<QList<QStringList>> query(const QString& database, const QString& sql) const;

private:
    PostgresServer() = default;
    QString launch(); // the failure text, empty on success

    QTemporaryDir folder_;
    QString binDir_;
    QString password_;
    int port_ = 0;
    QProcess server_;
};

} // namespace kivo::storage::testing
