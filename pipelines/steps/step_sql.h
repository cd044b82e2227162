#pragma once

#include "core/outcome.h"

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace kivo::storage {

inline const QString kExcludedTable = QStringLiteral("__excluded");
inline const QString kRejectedTable = QStringLiteral("__rejected");

// Where one step reads and writes: its number (from 1), the current and the next table.
struct StepTables {
    int number = 0;
    QString current;
    QString next;
};

// The SQL of one step, in the order it runs. Each statement is run on its own.
struct StepPlan {
    QStringList statements;
    QString sideTable;       // the side table the statements create or extend, if any
    QString labelSuffix;     // added to the step's report label (a filter's ": reason")
    QString reason;          // filter: the reason its removed rows are counted under
    QString checkedTable;    // validate: the table whose failed-rule lists are counted
    bool skipsRowReconciliation = false;
};

// The statements of a step of `type`, or a failure text without the step's context.
// `inputColumns` are the current table's columns; `sideTables` those made earlier in the run.
Outcome<StepPlan> planStep(const QString& type, const QJsonObject& step, const StepTables& tables,
                           const QStringList& inputColumns, const QSet<QString>& sideTables);

// The statement that adds the rows of `select` to a side table, creating it on first use.
QString appendToSideTableSql(const QString& sideTable, const QString& select,
                             const QSet<QString>& sideTables);

// The query that counts a validate step's failures per rule label.
QString failedRuleCountSql(const QString& checkedTable);

// The policy-count weight of a table with these columns.
QString policyWeight(const QStringList& columns);

} // namespace kivo::storage
