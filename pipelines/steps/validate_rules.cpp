/*
 * Turns the JSON rules of a validate step into SQL expressions that give a failing row the rule's
 * label and a passing row NULL. ruleItems goes through the array in order and hands each rule to
 * checkRule, which returns the condition for failing and a default label. The first faulty rule
 * ends the work with its failure, so the caller gets a complete list or none. A check or a
 * comparison that comes out NULL counts as failed.
 */
#include "pipelines/steps/validate_rules.h"

#include "pipelines/database/pipeline_database.h"
#include "storage/sql_text.h"

#include <QJsonObject>

#include <algorithm>

namespace kivo::storage {

namespace {

// The condition under which a row fails a rule, and the rule's default label.
struct RuleCheck {
    QString condition;
    QString label;
};

QStringList quotedNames(const QJsonArray& names) {
    QStringList quoted;
    for (const QJsonValue& name : names)
        quoted.append(quoteIdentifier(name.toString()));
    return quoted;
}

// An allowed value as an SQL literal.
QString literal(const QJsonValue& value) {
    // Seventeen significant digits carry a double over unchanged: 3 stays 3, and 0.1 becomes
    // 0.10000000000000001.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    if (value.isBool())
        return value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    return sqlString(value.toString());
}

// The keys are tried in the order check, unique, in, notNull; the first one present decides and
// the rest are ignored.
Outcome<RuleCheck> checkRule(const QJsonObject& rule, int number) {
    const QString n = QString::number(number);
    if (rule.contains(QLatin1String("check"))) {
        const QString expression = rule.value(QLatin1String("check")).toString();
        // With a NULL in a, the check a > 0 is NULL; coalesce turns that into FALSE and NOT makes
        // the row fail.
        return Outcome<RuleCheck>::success(
            {QStringLiteral("NOT coalesce((%1), FALSE)").arg(expression), expression});
    }
    if (rule.contains(QLatin1String("unique"))) {
        const QStringList columns = quotedNames(rule.value(QLatin1String("unique")).toArray());
        if (columns.isEmpty())
            return Outcome<RuleCheck>::failure(QStringLiteral("rule %1: unique needs columns").arg(n));
        const QString joined = columns.join(QStringLiteral(", "));
        // The window count includes the row itself, so a value held by two rows gives 2 and both
        // fail, not just the later one.
        return Outcome<RuleCheck>::success(
            {QStringLiteral("count(*) OVER (PARTITION BY %1) > 1").arg(joined),
             QStringLiteral("unique %1").arg(joined)});
    }
    if (rule.contains(QLatin1String("in"))) {
        const QJsonObject allowed = rule.value(QLatin1String("in")).toObject();
        QStringList columns = allowed.keys();
        std::sort(columns.begin(), columns.end());
        QStringList conditions;
        for (const QString& column : columns) {
            QStringList values;
            for (const QJsonValue& value : allowed.value(column).toArray())
                values.append(literal(value));
            conditions.append(QStringLiteral("NOT coalesce(%1 IN (%2), FALSE)")
                                  .arg(quoteIdentifier(column), values.join(QStringLiteral(", "))));
        }
        if (conditions.isEmpty())
            return Outcome<RuleCheck>::failure(
                QStringLiteral("rule %1: in needs {column: [values]}").arg(n));
        return Outcome<RuleCheck>::success(
            {conditions.join(QStringLiteral(" OR ")), QStringLiteral("allowed values")});
    }
    if (rule.contains(QLatin1String("notNull"))) {
        QStringList conditions;
        // Both places of %1 take the column. The cast lets trim work on numbers and dates too, and
        // text of spaces alone counts as missing.
        for (const QString& column : quotedNames(rule.value(QLatin1String("notNull")).toArray()))
            conditions.append(
                QStringLiteral("(%1 IS NULL OR trim(CAST(%1 AS VARCHAR)) = '')").arg(column));
        if (conditions.isEmpty())
            return Outcome<RuleCheck>::failure(
                QStringLiteral("rule %1: notNull needs columns").arg(n));
        return Outcome<RuleCheck>::success(
            {conditions.join(QStringLiteral(" OR ")), QStringLiteral("required fields")});
    }
    return Outcome<RuleCheck>::failure(
        QStringLiteral("rule %1 needs check, unique, in or notNull").arg(n));
}

} // namespace

Outcome<QStringList> ruleItems(const QJsonArray& rules) {
    QStringList items;
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const QJsonObject rule = rules.at(i).toObject();
        const auto check = checkRule(rule, int(i + 1));
        if (!check)
            return fail(check);
        const QString name = rule.value(QLatin1String("name")).toString();
        // Both texts go in with one arg call, so a %2 inside a check such as a LIKE '%2' is left
        // alone.
        items.append(QStringLiteral("CASE WHEN %1 THEN %2 END")
                         .arg(check->condition,
                              sqlString(name.isEmpty() ? check->label : name)));
    }
    return Outcome<QStringList>::success(items);
}

} // namespace kivo::storage
