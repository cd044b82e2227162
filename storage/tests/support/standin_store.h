#pragma once

#include "core/outcome.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kivo::storage::testing {

// The tables kept by the stand-in SQL Server driver, in one JSON file that the driver writes on
// every commit and the tests read back. Values are held as the server would show them as text
// (a null QVariant is SQL NULL); column types are the SQL Server type names as declared.
struct StandinColumn {
    QString name;
    QString type; // "NVARCHAR(400)", "BIGINT", "FLOAT", "BIT", "DATETIME2", ...
    bool notNull = false;
};

struct StandinTable {
    QString schema;
    QString name;
    QList<StandinColumn> columns;
    QStringList primaryKey;
    QList<QList<QVariant>> rows;

    int columnIndex(const QString& column) const;
};

struct StandinStore {
    QString password;    // the login's password; empty: no password is asked for
    QStringList schemas; // besides "dbo", which always exists
    QList<StandinTable> tables;

    bool hasSchema(const QString& schema) const;
    const StandinTable* find(const QString& schema, const QString& name) const;
    StandinTable* find(const QString& schema, const QString& name);

    // A missing file is an empty store.
    static Outcome<StandinStore> load(const QString& path);
    QString save(const QString& path) const; // failure text, empty on success
};

// What the driver did, one line per event ("AUTOCOMMIT OFF", "INSERT dbo.t 1000", "COMMIT",
// "ROLLBACK"), kept beside the store and never rolled back.
QString standinJournalPath(const QString& storePath);
QStringList readStandinJournal(const QString& storePath);
void appendStandinJournal(const QString& storePath, const QString& line);

} // namespace kivo::storage::testing
