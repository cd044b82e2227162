/*
 * Turns one step definition into a StepPlan: the SQL statements that build the step's output table
 * from its input table, plus what the caller needs for its report. planStep picks a planner by
 * type; the planners only compose text, and the caller runs the statements in the order given.
 * Filter and validate also send the rows they drop to a side table that gathers them over several
 * steps, while group and sql mark their plan as exempt from row reconciliation. Expressions and
 * conditions from the definition go in as SQL, column names as quoted identifiers.
 */
#include "pipelines/steps/step_sql.h"

#include "pipelines/database/pipeline_database.h"
#include "pipelines/steps/validate_rules.h"
#include "storage/sql_text.h"

#include <QJsonArray>

#include <algorithm>

namespace kivo::storage {

namespace {

const QString kComma = QStringLiteral(", ");

// Keys in ascending order, whatever order the object keeps them in.
QStringList sortedKeys(const QJsonObject& object) {
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

QString expressionItem(const QString& expression, const QString& column) {
    return QStringLiteral("(%1) AS %2").arg(expression, quoteIdentifier(column));
}

Outcome<StepPlan> planColumns(const QJsonObject& step, bool keepInput, const StepTables& tables,
                              const QStringList& inputColumns) {
    const QJsonObject columns = step.value(QLatin1String("columns")).toObject();
    if (columns.isEmpty())
        return fail(QStringLiteral("columns is required."));
    QStringList items;
    QStringList replacements;
    for (const QString& name : sortedKeys(columns)) {
        const QString item = expressionItem(columns.value(name).toString(), name);
        // A name the input already has must go into REPLACE, or the output would get a second
        // column of that name. With input A, B and the columns B = B * 2 and C = A + B, the select
        // list becomes * REPLACE ((B * 2) AS "B"), (A + B) AS "C".
        if (keepInput && inputColumns.contains(name))
            replacements.append(item);
        else
            items.append(item);
    }
    // The star goes in front, so the input columns keep their places and the new ones follow.
    // Without keepInput the output has just the listed columns, in key order.
    if (keepInput)
        items.prepend(replacements.isEmpty()
                          ? QStringLiteral("*")
                          : QStringLiteral("* REPLACE (%1)").arg(replacements.join(kComma)));
    StepPlan plan;
    // One arg call fills all places in a single pass; chained calls would also replace a %1 that
    // stands inside an expression.
    plan.statements.append(QStringLiteral("CREATE TABLE %1 AS SELECT %2 FROM %3")
                               .arg(tables.next, items.join(kComma), tables.current));
    return Outcome<StepPlan>::success(plan);
}

Outcome<StepPlan> planFilter(const QJsonObject& step, const StepTables& tables,
                             const QSet<QString>& sideTables) {
    const QString condition = step.value(QLatin1String("where")).toString();
    if (condition.isEmpty())
        return fail(QStringLiteral("where is required."));
    StepPlan plan;
    // The default also applies when reason is not a string. The caller uses this text as the key
    // under which it counts the excluded rows.
    plan.reason = step.value(QLatin1String("reason")).toString(QStringLiteral("filtered out"));
    plan.labelSuffix = QStringLiteral(": ") + plan.reason;
    plan.sideTable = kExcludedTable;
    // coalesce turns a NULL condition into FALSE, so each row meets exactly one of the two
    // statements. With the condition AGE > 18, a row whose AGE is NULL is excluded; a plain NOT
    // would leave it out of both tables.
    plan.statements.append(appendToSideTableSql(
        kExcludedTable,
        QStringLiteral("SELECT *, %1 AS \"__reason\" FROM %2 WHERE NOT coalesce((%3), FALSE)")
            .arg(sqlString(plan.reason), tables.current, condition),
        sideTables));
    plan.statements.append(QStringLiteral("CREATE TABLE %1 AS SELECT * FROM %2 WHERE "
                                          "coalesce((%3), FALSE)")
                               .arg(tables.next, tables.current, condition));
    return Outcome<StepPlan>::success(plan);
}

Outcome<StepPlan> planValidate(const QJsonObject& step, const StepTables& tables,
                               const QSet<QString>& sideTables) {
    const auto items = ruleItems(step.value(QLatin1String("rules")).toArray());
    if (!items)
        return fail(items);
    if (items->isEmpty())
        return fail(QStringLiteral("rules is required."));
    StepPlan plan;
    // The step number keeps the name apart from other validate steps: step 2 uses __checked2. The
    // table is not dropped here, because the caller counts failures per rule from it after the
    // statements have run.
    plan.checkedTable = QStringLiteral("__checked%1").arg(tables.number);
    plan.sideTable = kRejectedTable;
    // Each rule contributes one list entry, NULL when it did not fail, and list_filter drops the
    // NULLs. A row with an empty __failed list has therefore passed all rules.
    plan.statements.append(
        QStringLiteral("CREATE TABLE %1 AS SELECT *, list_filter([%2], x -> x IS NOT NULL) AS "
                       "\"__failed\" FROM %3")
            .arg(plan.checkedTable, items->join(kComma), tables.current));
    // A row with the failures a and b goes to the rejected table once, with "a; b" as its __rule
    // text in place of the list.
    plan.statements.append(appendToSideTableSql(
        kRejectedTable,
        QStringLiteral("SELECT * EXCLUDE (\"__failed\"), array_to_string(\"__failed\", '; ') AS "
                       "\"__rule\" FROM %1 WHERE len(\"__failed\") > 0")
            .arg(plan.checkedTable),
        sideTables));
    // The complement of the select above: an empty list passes, and the helper column is dropped
    // so that later steps do not see it.
    plan.statements.append(QStringLiteral("CREATE TABLE %1 AS SELECT * EXCLUDE (\"__failed\") "
                                          "FROM %2 WHERE len(\"__failed\") = 0")
                               .arg(tables.next, plan.checkedTable));
    return Outcome<StepPlan>::success(plan);
}

QStringList textList(const QJsonArray& array) {
    QStringList texts;
    for (const QJsonValue& value : array)
        texts.append(value.toString());
    return texts;
}

Outcome<StepPlan> planGroup(const QJsonObject& step, const StepTables& tables,
                            const QStringList& inputColumns) {
    const QStringList by = textList(step.value(QLatin1String("by")).toArray());
    if (by.isEmpty())
        return fail(QStringLiteral("by is required."));
    QStringList quotedBy;
    for (const QString& name : by)
        quotedBy.append(quoteIdentifier(name));
    // Each input row may stand for several policies; this weight is used in the sums and averages
    // below.
    const QString weight = policyWeight(inputColumns);

    QStringList items = quotedBy;
    // Group numbers are made up only when the policy number is not itself a grouping column.
    // Ordering by the grouping columns ties the numbers to the group values, not to the order of
    // the input; the first group gets GRP-000001.
    if (!by.contains(QStringLiteral("POL_NUMBER"))) {
        // Six digits at least; numbers past 999999 grow instead of being cut to six.
        items.append(QStringLiteral("'GRP-' || printf('%06d', row_number() OVER (ORDER BY ") +
                     quotedBy.join(kComma) + QStringLiteral(")) AS \"POL_NUMBER\""));
    }
    // Where the input has no INIT_POLS column the weight is 1, and this sum is the number of rows
    // in the group.
    items.append(QStringLiteral("sum(%1) AS \"INIT_POLS\"").arg(weight));
    const QJsonValue perPolicy = step.value(QLatin1String("perPolicy"));
    // Leaving out perPolicy selects the three default columns, while an empty list selects none.
    const QStringList averaged =
        perPolicy.isUndefined()
            ? QStringList{QStringLiteral("SUM_ASSURED"), QStringLiteral("ANNUAL_PREM"),
                          QStringLiteral("FUND_VALUE")}
            : textList(perPolicy.toArray());
    for (const QString& name : averaged) {
        // Columns the input lacks are passed over silently, and a grouping column is already in
        // the output. For the values 100 and 200 with weights 1 and 3 the average is (100 + 600) /
        // 4 = 175.
        if (inputColumns.contains(name) && !by.contains(name))
            items.append(QStringLiteral("sum(TRY_CAST(%1 AS DOUBLE) * %2) / sum(%2) AS %1")
                             .arg(quoteIdentifier(name), weight));
    }
    const QJsonObject weighted = step.value(QLatin1String("weightedAverage")).toObject();
    for (const QString& name : sortedKeys(weighted)) {
        // Here the weight is the definition's own expression times the policy weight. Values 40
        // and 60 with expression values 100 and 300 and policy weight 1 give (4000 + 18000) / 400
        // = 55. A total weight of zero gives NULL through nullif.
        items.append(QStringLiteral("sum(TRY_CAST(%1 AS DOUBLE) * (%2) * %3) / "
                                    "nullif(sum((%2) * %3), 0) AS %1")
                         .arg(quoteIdentifier(name), weighted.value(name).toString(), weight));
    }
    StepPlan plan;
    plan.skipsRowReconciliation = true;
    plan.statements.append(QStringLiteral("CREATE TABLE %1 AS SELECT %2 FROM %3 GROUP BY %4")
                               .arg(tables.next, items.join(kComma), tables.current,
                                    quotedBy.join(kComma)));
    return Outcome<StepPlan>::success(plan);
}

Outcome<StepPlan> planSql(const QJsonObject& step, const StepTables& tables) {
    const QString statement = step.value(QLatin1String("sql")).toString();
    if (statement.isEmpty())
        return fail(QStringLiteral("sql is required."));
    StepPlan plan;
    plan.skipsRowReconciliation = true;
    // The view gives the step's SQL a fixed name for its input. It is replaced at each sql step,
    // so at step 3 it reads s2 even if an earlier step had pointed it elsewhere.
    plan.statements.append(
        QStringLiteral("CREATE OR REPLACE VIEW input AS SELECT * FROM %1").arg(tables.current));
    // The text follows CREATE TABLE ... AS, so it has to be a single query that returns rows, such
    // as SELECT * FROM input.
    plan.statements.append(QStringLiteral("CREATE TABLE %1 AS %2").arg(tables.next, statement));
    return Outcome<StepPlan>::success(plan);
}

} // namespace

Outcome<StepPlan> planStep(const QString& type, const QJsonObject& step, const StepTables& tables,
                           const QStringList& inputColumns, const QSet<QString>& sideTables) {
    if (type == QLatin1String("map"))
        return planColumns(step, step.value(QLatin1String("keep")).toBool(false), tables,
                           inputColumns);
    // derive is map with the input columns kept, whatever the step says about keep.
    if (type == QLatin1String("derive"))
        return planColumns(step, true, tables, inputColumns);
    if (type == QLatin1String("filter"))
        return planFilter(step, tables, sideTables);
    if (type == QLatin1String("validate"))
        return planValidate(step, tables, sideTables);
    if (type == QLatin1String("group"))
        return planGroup(step, tables, inputColumns);
    if (type == QLatin1String("sql"))
        return planSql(step, tables);
    return fail(QStringLiteral("unknown step type (map, derive, filter, validate, group, sql)."));
}

QString appendToSideTableSql(const QString& sideTable, const QString& select,
                             const QSet<QString>& sideTables) {
    const QString name = quoteIdentifier(sideTable);
    // The set must match the tables that exist, as a plain CREATE TABLE fails on an existing one.
    // BY NAME matches columns by name and fills those one side lacks with NULL, which is needed
    // because steps in between may change the columns.
    if (sideTables.contains(sideTable))
        return QStringLiteral("CREATE OR REPLACE TABLE %1 AS SELECT * FROM %1 UNION ALL BY NAME %2")
            .arg(name, select);
    return QStringLiteral("CREATE TABLE %1 AS %2").arg(name, select);
}

QString failedRuleCountSql(const QString& checkedTable) {
    // unnest makes one row per failure: the lists [a], [a, b] and [] give a count of 2 for a and 1
    // for b.
    return QStringLiteral(
               "SELECT r, count(*) FROM (SELECT unnest(\"__failed\") AS r FROM %1) GROUP BY r")
        .arg(checkedTable);
}

QString policyWeight(const QStringList& columns) {
    // A value that is NULL or does not parse as a number counts as one policy: "2.5" weighs 2.5
    // and "x" weighs 1.
    return columns.contains(QStringLiteral("INIT_POLS"))
               ? QStringLiteral("coalesce(TRY_CAST(\"INIT_POLS\" AS DOUBLE), 1)")
               : QStringLiteral("1");
}

} // namespace kivo::storage
