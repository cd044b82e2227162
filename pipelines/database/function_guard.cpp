/*
 * Decides whether a step's statement may run by asking DuckDB about the functions it calls. The
 * query part is parsed to JSON, function names are gathered from the tree, and those the catalogue
 * lists as table functions are probed by binding small queries. The catalogue list and the
 * verdicts are kept in the PipelineContext, so later steps of the same run reuse them. Names are
 * lower case throughout, which is what lets the sets and the verdict cache match.
 */
#include "pipelines/database/function_guard.h"

#include "pipelines/database/pipeline_database.h"
#include "storage/sql_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace kivo::storage {

namespace {

// Every statement a step runs is "CREATE [OR REPLACE] TABLE|VIEW <own name> AS <query>"; the
// query is what came from the definition, and DuckDB shows the parse of queries only.
QString queryOf(const QString& statement) {
    // "CREATE TABLE t AS SELECT 1" becomes "SELECT 1". A text without this head is passed on
    // whole, so a bare query works too.
    static const QRegularExpression head(
        QStringLiteral("^CREATE (?:OR REPLACE )?(?:TABLE|VIEW) \\S+ AS "));
    const QRegularExpressionMatch match = head.match(statement);
    return match.hasMatch() ? statement.mid(match.capturedLength()) : statement;
}

// Walks the whole tree and does not stop at a call it finds, because arguments and subqueries hold
// further calls: abs(round(x)) adds both "abs" and "round". The set drops repeats.
void collectFunctions(const QJsonValue& value, QSet<QString>& names) {
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray())
            collectFunctions(element, names);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject object = value.toObject();
    if (object.value(QLatin1String("class")).toString() == QLatin1String("FUNCTION"))
        names.insert(object.value(QLatin1String("function_name")).toString().toLower());
    for (auto it = object.begin(); it != object.end(); ++it)
        collectFunctions(it.value(), names);
}

// The functions the query calls, by DuckDB's own parse of it.
Outcome<QSet<QString>> calledFunctions(DuckSession& session, const QString& query) {
    // The query travels as a string value, so DuckDB parses it here without running it.
    const auto serialized =
        queryText(session, QStringLiteral("SELECT json_serialize_sql(%1)").arg(sqlString(query)));
    if (!serialized)
        return Outcome<QSet<QString>>::failure(QStringLiteral("DuckDB: %1").arg(serialized.error));
    const QString text = serialized->rows.value(0).value(0).value_or(QString());
    const QJsonObject parse = QJsonDocument::fromJson(text.toUtf8()).object();
    // A query that cannot be serialised still gives a successful result whose JSON has "error"
    // set, hence this second check. The default of true makes an empty or unreadable answer count
    // as an error as well.
    if (parse.value(QLatin1String("error")).toBool(true))
        return Outcome<QSet<QString>>::failure(
            QStringLiteral("DuckDB cannot show which functions this query calls (%1), so it is "
                           "not run.")
                .arg(parse.value(QLatin1String("error_message")).toString()));
    QSet<QString> names;
    collectFunctions(parse.value(QLatin1String("statements")), names);
    return Outcome<QSet<QString>>::success(std::move(names));
}

// The bound result columns of a query, as "name TYPE"; empty when it does not bind.
QStringList boundColumns(DuckSession& session, const QString& query) {
    const auto described = queryText(
        session, QStringLiteral("SELECT column_name || ' ' || column_type FROM (DESCRIBE %1)")
                     .arg(query));
    QStringList columns;
    if (described) {
        // A bind failure skips this loop and leaves the list empty, which matches none of the
        // comparisons in tableFunctionVerdict.
        for (const auto& row : described->rows)
            columns.append(row.value(0).value_or(QString()));
    }
    return columns;
}

// Why a table function may not be called, or an empty text when it may. Binding only: DESCRIBE
// runs nothing.
QString tableFunctionVerdict(DuckSession& session, const QString& name) {
    const QString function = quoteIdentifier(name);
    // The whole list is compared, so a function that returns "Success BOOLEAN" beside other
    // columns is not taken for an action.
    if (boundColumns(session, QStringLiteral("SELECT * FROM %1()").arg(function)) ==
        QStringList{QStringLiteral("Success BOOLEAN")})
        return QStringLiteral("it changes the database's settings or state");
    const QString probe = QStringLiteral("SELECT 42 AS kivo_probe");
    const QString probeColumn = QStringLiteral("kivo_probe INTEGER");
    // SQL can be handed over as plain text or in the serialised JSON form, so the probe is tried
    // both ways.
    for (const QString& argument :
         {sqlString(probe), QStringLiteral("json_serialize_sql(%1)").arg(sqlString(probe))}) {
        // If the function binds the text as a query, the probe's own column shows up in its
        // result; 42 is an INTEGER literal, which gives "kivo_probe INTEGER".
        if (boundColumns(session, QStringLiteral("SELECT * FROM %1(%2)").arg(function, argument))
                .contains(probeColumn))
            return QStringLiteral("it runs SQL given to it as text");
    }
    return QString();
}

// The catalogue's table functions and table macros, once per run.
const QSet<QString>& tableFunctions(PipelineContext& context) {
    // The optional tells "not looked up yet" from a set that is merely empty. The returned
    // reference points into the context and lives as long as the set stored there.
    if (!context.tableFunctions) {
        QSet<QString> names;
        const auto listed = queryText(
            context.session, QStringLiteral("SELECT DISTINCT lower(function_name) FROM "
                                            "duckdb_functions() WHERE function_type IN "
                                            "('table', 'table_macro')"));
        if (listed) {
            for (const auto& row : listed->rows)
                names.insert(row.value(0).value_or(QString()));
        }
        context.tableFunctions = std::move(names);
    }
    return *context.tableFunctions;
}

} // namespace

Status refuseActingFunctions(PipelineContext& context, const QString& statement) {
    const auto called = calledFunctions(context.session, queryOf(statement));
    if (!called)
        return Status::failure(called.error);
    // A set has no fixed order; sorting makes the same statement name the same function in its
    // failure each time.
    QStringList sorted = called->values();
    sorted.sort();
    for (const QString& name : sorted) {
        // Scalar and aggregate functions drop out here and are not probed.
        if (!tableFunctions(context).contains(name))
            continue;
        // Empty verdicts are stored too, so an allowed function is also probed just once per run.
        if (!context.functionVerdicts.contains(name))
            context.functionVerdicts.insert(name, tableFunctionVerdict(context.session, name));
        if (const QString verdict = context.functionVerdicts.value(name); !verdict.isEmpty())
            return Status::failure(
                QStringLiteral("the DuckDB function %1 is not allowed in a pipeline step: %2.")
                    .arg(name, verdict));
    }
    return Status::success();
}

} // namespace kivo::storage
