#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kivo::storage {

// The type of a result column; the enumerator values are stored codes.
enum class ColumnType {
    Text = 0,      // QString
    Integer = 1,   // int, or qint64 in "model_points"
    Double = 2,    // double
    Boolean = 3,   // bool
    Timestamp = 4, // QDateTime in UTC
};

struct TableColumn {
    QString name;
    ColumnType type = ColumnType::Text;
    bool nullable = true; // false: declared NOT NULL and always holding a value
};

// One result table. A null QVariant in a row stands for SQL NULL; every other value has the
// type its column names.
struct Table {
    QString name;
    QList<TableColumn> columns;
    QStringList primaryKey; // column names in key order; empty means no key
    QList<QList<QVariant>> rows;

    // The first column called exactly `name` (case-sensitive), or -1.
    int columnIndex(const QString& name) const;
};

// The six result tables of one run, always in the order "kivo_runs", "kivo_policy_results",
// "kivo_policy_targets", "kivo_batch_summary", "kivo_batch_targets", "kivo_batch_series".
struct RunTables {
    QString runId;
    QList<Table> tables;

    // The first table called exactly `name`, or null; valid while this value is unchanged.
    const Table* find(const QString& name) const;
};

// What the tables record about a run beyond its study result.
struct RunMetadata {
    QString runId;
    QString runPlan;
    QString runConfig;
    QString user;
    QString version; // program version
    QString commit;  // source commit
};

} // namespace kivo::storage
