#pragma once

#include "storage/tests/odbc_standin/standin_sql.h"
#include "storage/tests/support/standin_store.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace kivo::storage::testing {

struct StandinDiagnostic {
    QString state; // five-character SQLSTATE
    QString message;
};

struct StandinResult {
    enum class Code { Success, SuccessWithInfo, NoData, Error };
    Code code = Code::Success;
    QList<StandinDiagnostic> diagnostics;
    QList<bool> rowFailed; // INSERT: one flag per parameter row
    QStringList columns;   // SELECT
    QList<QList<QVariant>> rows;
};

// The server side of one stand-in connection: the keywords of its connection string, its open
// transaction (a working copy of the store, written back on commit) and its failure injection.
//
// Connection string keywords: "Store" (path of the store file, required), "PWD" (checked against
// the store's password), "Refuse=1" (the connection is refused), "FailRow=<table>:<n>" (the n-th
// row, counted from 1, that this connection inserts into <table> fails while the rest of its
// parameter array succeeds), "FailCommit=1" (every commit fails and the transaction is lost),
// "NoManualCommit=1" (autocommit cannot be switched off).
class StandinSession {
public:
    explicit StandinSession(const QString& connectionString);

    std::optional<StandinDiagnostic> connect();
    // The connection string as the driver reports it back, without the password.
    QString completedConnectionString() const;

    // Refused with a diagnostic when "NoManualCommit=1" asks to keep autocommit on.
    std::optional<StandinDiagnostic> setAutocommit(bool on);
    bool inTransaction() const { return working_.has_value(); }
    // `parameterRows` holds one list of values per parameter set; a value is a null QVariant
    // (SQL NULL), a QString, a qlonglong, a double or a bool.
    StandinResult execute(const QString& sql, const QList<QList<QVariant>>& parameterRows);
    std::optional<StandinDiagnostic> endTransaction(bool commit);
    // Like a real server, refuses while a transaction is open.
    std::optional<StandinDiagnostic> disconnect();

private:
    StandinResult apply(StandinStore& store, const StandinStatement& statement,
                        const QList<QList<QVariant>>& parameterRows);
    StandinResult insert(StandinTable& table, const StandinStatement& statement,
                         const QList<QList<QVariant>>& parameterRows);
    void journal(const QString& line) const;

    QMap<QString, QString> options_; // keywords upper-cased
    QStringList keywordOrder_;
    bool autocommit_ = true;
    std::optional<StandinStore> working_;
    QHash<QString, int> insertedRows_; // rows sent per table name (lower case)
};

} // namespace kivo::storage::testing
