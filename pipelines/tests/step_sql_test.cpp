/*
 * Pins the SQL that planStep builds for each pipeline step type, comparing text without running it
 * in a database. A step goes in as JSON with the table names, the input columns and the side
 * tables that already exist; out comes a plan of statements plus details such as labels and side
 * table names, or an error. The tests share no changing state, so they can run in any order. Since
 * whole statements are compared, a harmless change of spacing or quoting in the generator also
 * fails here.
 */
#include "pipelines/steps/step_sql.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::storage;

namespace {

// Text that does not parse gives an empty object, so a typo in a case shows up as a missing field
// rather than a JSON error. QJsonObject keeps its keys sorted, which is why columns written as B,
// A are expected as A, B in the SQL.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// One step with the exact statements expected for it. The columns decide between replacing and
// appending: derive puts x into REPLACE when the input has x, and appends NEW when it does not. A
// name in sideTables stands for a table already made, so the plan adds to it with UNION ALL BY
// NAME instead of creating it.
struct GoldenCase {
    const char* type;
    const char* step; // the step object as JSON
    QStringList columns;
    QSet<QString> sideTables;
    QStringList statements;
};

// Step 3 reads s2 and creates s3; the number also ends up in the validate step's working table,
// __checked3.
const StepTables kTables{3, QStringLiteral("s2"), QStringLiteral("s3")};

TEST(StepSql, GoldenStatements) {
    // The coalesce around each condition sends a row whose condition is NULL to the side table:
    // with no AGE_AT_ENTRY the comparison is NULL, counts as FALSE, and the row is excluded
    // instead of vanishing from both tables. Group averages are weighted by INIT_POLS: amounts 100
    // with 2 policies and 400 with 1 give (200 + 400) / 3 = 200. A missing or unreadable INIT_POLS
    // weighs 1, and without that column the weight is the constant 1.
    const GoldenCase cases[] = {
        {"map", R"j({"columns": {"B": "x + 1", "A": "upper(y)"}})j", {"x", "y"}, {},
         {"CREATE TABLE s3 AS SELECT (upper(y)) AS \"A\", (x + 1) AS \"B\" FROM s2"}},
        {"map", R"j({"keep": true, "columns": {"y": "trim(y)", "A": "1"}})j", {"x", "y"}, {},
         {"CREATE TABLE s3 AS SELECT * REPLACE ((trim(y)) AS \"y\"), (1) AS \"A\" FROM s2"}},
        {"derive", R"j({"columns": {"NEW": "x * 2"}})j", {"x"}, {},
         {"CREATE TABLE s3 AS SELECT *, (x * 2) AS \"NEW\" FROM s2"}},
        {"derive", R"j({"columns": {"x": "x * 2", "w": "3"}})j", {"w", "x"}, {},
         {"CREATE TABLE s3 AS SELECT * REPLACE ((3) AS \"w\", (x * 2) AS \"x\") FROM s2"}},
        {"derive", R"j({"columns": {"Prämie \"netto\"": "p * 0.9"}})j", {"p"}, {},
         {"CREATE TABLE s3 AS SELECT *, (p * 0.9) AS \"Prämie \"\"netto\"\"\" FROM s2"}},
        {"filter", R"j({"where": "AGE_AT_ENTRY >= 18", "reason": "minor"})j", {}, {},
         {"CREATE TABLE \"__excluded\" AS SELECT *, 'minor' AS \"__reason\" FROM s2 WHERE NOT "
          "coalesce((AGE_AT_ENTRY >= 18), FALSE)",
          "CREATE TABLE s3 AS SELECT * FROM s2 WHERE coalesce((AGE_AT_ENTRY >= 18), FALSE)"}},
        {"filter", R"j({"where": "x > 0"})j", {}, {"__excluded"},
         {"CREATE OR REPLACE TABLE \"__excluded\" AS SELECT * FROM \"__excluded\" UNION ALL BY "
          "NAME SELECT *, 'filtered out' AS \"__reason\" FROM s2 WHERE NOT coalesce((x > 0), "
          "FALSE)",
          "CREATE TABLE s3 AS SELECT * FROM s2 WHERE coalesce((x > 0), FALSE)"}},
        {"filter", R"j({"where": "x > 0", "reason": "it's odd"})j", {}, {},
         {"CREATE TABLE \"__excluded\" AS SELECT *, 'it''s odd' AS \"__reason\" FROM s2 WHERE "
          "NOT coalesce((x > 0), FALSE)",
          "CREATE TABLE s3 AS SELECT * FROM s2 WHERE coalesce((x > 0), FALSE)"}},
        {"validate",
         R"j({"rules": [{"name": "age", "check": "AGE >= 0"}, {"unique": ["POL NUMBER", "SP"]},
                       {"in": {"SEX": ["M", "F"], "N": [1, 2.5, true, null]}},
                       {"notNull": ["A", "B"]}, {"check": "x <> 'y'"}]})j",
         {}, {},
         {"CREATE TABLE __checked3 AS SELECT *, list_filter(["
          "CASE WHEN NOT coalesce((AGE >= 0), FALSE) THEN 'age' END, "
          "CASE WHEN count(*) OVER (PARTITION BY \"POL NUMBER\", \"SP\") > 1 THEN "
          "'unique \"POL NUMBER\", \"SP\"' END, "
          "CASE WHEN NOT coalesce(\"N\" IN (1, 2.5, TRUE, ''), FALSE) OR NOT coalesce(\"SEX\" IN "
          "('M', 'F'), FALSE) THEN 'allowed values' END, "
          "CASE WHEN (\"A\" IS NULL OR trim(CAST(\"A\" AS VARCHAR)) = '') OR (\"B\" IS NULL OR "
          "trim(CAST(\"B\" AS VARCHAR)) = '') THEN 'required fields' END, "
          "CASE WHEN NOT coalesce((x <> 'y'), FALSE) THEN 'x <> ''y''' END"
          "], x -> x IS NOT NULL) AS \"__failed\" FROM s2",
          "CREATE TABLE \"__rejected\" AS SELECT * EXCLUDE (\"__failed\"), "
          "array_to_string(\"__failed\", '; ') AS \"__rule\" FROM __checked3 WHERE "
          "len(\"__failed\") > 0",
          "CREATE TABLE s3 AS SELECT * EXCLUDE (\"__failed\") FROM __checked3 WHERE "
          "len(\"__failed\") = 0"}},
        {"group", R"j({"by": ["SPCODE", "SEX"]})j",
         {"SPCODE", "SEX", "SUM_ASSURED", "ANNUAL_PREM", "INIT_POLS", "OTHER"}, {},
         {"CREATE TABLE s3 AS SELECT \"SPCODE\", \"SEX\", 'GRP-' || printf('%06d', row_number() "
          "OVER (ORDER BY \"SPCODE\", \"SEX\")) AS \"POL_NUMBER\", sum(coalesce(TRY_CAST("
          "\"INIT_POLS\" AS DOUBLE), 1)) AS \"INIT_POLS\", sum(TRY_CAST(\"SUM_ASSURED\" AS DOUBLE) "
          "* coalesce(TRY_CAST(\"INIT_POLS\" AS DOUBLE), 1)) / sum(coalesce(TRY_CAST(\"INIT_POLS\" "
          "AS DOUBLE), 1)) AS \"SUM_ASSURED\", sum(TRY_CAST(\"ANNUAL_PREM\" AS DOUBLE) * "
          "coalesce(TRY_CAST(\"INIT_POLS\" AS DOUBLE), 1)) / sum(coalesce(TRY_CAST(\"INIT_POLS\" "
          "AS DOUBLE), 1)) AS \"ANNUAL_PREM\" FROM s2 GROUP BY \"SPCODE\", \"SEX\""}},
        {"group",
         R"j({"by": ["POL_NUMBER"], "perPolicy": ["AGE"], "weightedAverage": {"AGE": "SA", "D": "1"}})j",
         {"POL_NUMBER", "AGE", "SUM_ASSURED"}, {},
         {"CREATE TABLE s3 AS SELECT \"POL_NUMBER\", sum(1) AS \"INIT_POLS\", "
          "sum(TRY_CAST(\"AGE\" AS DOUBLE) * 1) / sum(1) AS \"AGE\", "
          "sum(TRY_CAST(\"AGE\" AS DOUBLE) * (SA) * 1) / nullif(sum((SA) * 1), 0) AS \"AGE\", "
          "sum(TRY_CAST(\"D\" AS DOUBLE) * (1) * 1) / nullif(sum((1) * 1), 0) AS \"D\" "
          "FROM s2 GROUP BY \"POL_NUMBER\""}},
        {"sql", R"j({"sql": "SELECT *, 1 AS one FROM input"})j", {}, {},
         {"CREATE OR REPLACE VIEW input AS SELECT * FROM s2",
          "CREATE TABLE s3 AS SELECT *, 1 AS one FROM input"}},
    };
    for (const GoldenCase& c : cases) {
        const auto plan = planStep(c.type, object(c.step), kTables, c.columns, c.sideTables);
        // Stops the test at the first refused plan, because the next line reads the plan's value.
        ASSERT_TRUE(plan.ok()) << c.step << ": " << plan.error.toStdString();
        // Order counts as well as text: __checked3 has to exist before the rejected and passing
        // rows are read from it, and the input view before the author's query.
        EXPECT_EQ(plan->statements, c.statements) << c.step;
    }
}

// Chained QString::arg calls would fill markers inside text inserted earlier, so both the
// condition and the reason carry some here.
TEST(StepSql, PlaceholdersInDefinitionsStayText) {
    // A "%2" inside an expression is the author's text, not a place for the next value.
    const auto plan = planStep("filter", object(R"j({"where": "name LIKE '%1%2'", "reason": "%3"})j"),
                               kTables, {}, {});
    ASSERT_TRUE(plan.ok());
    // The last statement of a filter keeps the passing rows; the one before it fills the side
    // table.
    EXPECT_EQ(plan->statements.last(),
              "CREATE TABLE s3 AS SELECT * FROM s2 WHERE coalesce((name LIKE '%1%2'), FALSE)");
    EXPECT_EQ(plan->labelSuffix, ": %3");
}

TEST(StepSql, PlanDetails) {
    const auto filter = planStep("filter", object(R"j({"where": "x"})j"), kTables, {}, {});
    EXPECT_EQ(filter->sideTable, "__excluded");
    EXPECT_EQ(filter->reason, "filtered out");
    EXPECT_EQ(filter->labelSuffix, ": filtered out");
    // A filter's input rows all land in either s3 or the side table, so the counts can be matched.
    // Group merges rows and sql may return anything, hence the opposite expectation for them
    // below.
    EXPECT_FALSE(filter->skipsRowReconciliation);
    const auto validate = planStep("validate", object(R"j({"rules": [{"check": "x"}]})j"), kTables,
                                   {}, {"__rejected"});
    EXPECT_EQ(validate->checkedTable, "__checked3");
    EXPECT_EQ(validate->sideTable, "__rejected");
    // Index 1 is the statement for rejected rows, as index 0 builds __checked3. It appends because
    // __rejected was passed as existing.
    EXPECT_TRUE(validate->statements[1].startsWith(
        "CREATE OR REPLACE TABLE \"__rejected\" AS SELECT * FROM \"__rejected\" UNION ALL BY NAME "
        "SELECT * EXCLUDE"));
    EXPECT_TRUE(planStep("group", object(R"j({"by": ["a"]})j"), kTables, {}, {})
                    .value->skipsRowReconciliation);
    EXPECT_TRUE(planStep("sql", object(R"j({"sql": "SELECT 1"})j"), kTables, {}, {})
                    .value->skipsRowReconciliation);
    // Unnesting gives one row per failed rule, so an input row that breaks two rules is counted
    // under both.
    EXPECT_EQ(failedRuleCountSql("__checked3"),
              "SELECT r, count(*) FROM (SELECT unnest(\"__failed\") AS r FROM __checked3) GROUP "
              "BY r");
}

// Messages are compared in full. An absent field, an empty one and one of the wrong JSON kind
// share the same "is required" message, type names are case-sensitive, and rules are numbered from
// 1.
TEST(StepSql, DefinitionFaults) {
    struct Case {
        const char* type;
        const char* step;
        const char* error;
    };
    const Case cases[] = {
        {"", "{}", "unknown step type (map, derive, filter, validate, group, sql)."},
        {"Map", R"j({"columns": {"a": "1"}})j",
         "unknown step type (map, derive, filter, validate, group, sql)."},
        {"map", "{}", "columns is required."},
        {"map", R"j({"columns": {}})j", "columns is required."},
        {"derive", R"j({"columns": ["a"]})j", "columns is required."},
        {"filter", R"j({"reason": "r"})j", "where is required."},
        {"filter", R"j({"where": ""})j", "where is required."},
        {"validate", "{}", "rules is required."},
        {"validate", R"j({"rules": []})j", "rules is required."},
        {"validate", R"j({"rules": [{"check": "x"}, {"unique": []}]})j",
         "rule 2: unique needs columns"},
        {"validate", R"j({"rules": [{"in": {}}]})j", "rule 1: in needs {column: [values]}"},
        {"validate", R"j({"rules": [{"notNull": []}]})j", "rule 1: notNull needs columns"},
        {"validate", R"j({"rules": [{"name": "n"}]})j", "rule 1 needs check, unique, in or notNull"},
        {"validate", R"j({"rules": ["x"]})j", "rule 1 needs check, unique, in or notNull"},
        {"group", "{}", "by is required."},
        {"group", R"j({"by": []})j", "by is required."},
        {"sql", "{}", "sql is required."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(planStep(c.type, object(c.step), kTables, {}, {}).error, c.error) << c.step;
}

// A rule object holding several kinds is accepted without an error, and check is used even though
// notNull is written before it. With no name given, the condition itself becomes the label.
TEST(StepSql, FirstRuleKindWins) {
    const auto plan = planStep(
        "validate", object(R"j({"rules": [{"notNull": ["A"], "check": "B > 0", "unique": ["C"]}]})j"),
        kTables, {}, {});
    ASSERT_TRUE(plan.ok());
    EXPECT_TRUE(plan->statements.first().contains(
        "CASE WHEN NOT coalesce((B > 0), FALSE) THEN 'B > 0' END"));
    // A unique rule without a name is labelled with that word, so its absence shows the rule was
    // left out.
    EXPECT_FALSE(plan->statements.first().contains("unique"));
}

TEST(StepSql, AbsentPerPolicyAveragesTheDefaultAmountsAndAnEmptyOneNone) {
    const QStringList columns{"G", "SUM_ASSURED", "ANNUAL_PREM", "FUND_VALUE"};
    const auto defaults = planStep("group", object(R"j({"by": ["G"]})j"), kTables, columns, {});
    // Each averaged amount adds one "sum(TRY_CAST" for its numerator. The weights do not match
    // that text, being sum(1) here, so the count equals the number of averaged amounts.
    EXPECT_EQ(defaults->statements.first().count("sum(TRY_CAST"), 3);
    const auto none =
        planStep("group", object(R"j({"by": ["G"], "perPolicy": []})j"), kTables, columns, {});
    EXPECT_EQ(none->statements.first().count("sum(TRY_CAST"), 0);
    const auto byAmount =
        planStep("group", object(R"j({"by": ["G", "FUND_VALUE"]})j"), kTables, columns, {});
    // FUND_VALUE is now a grouping key and is no longer averaged, leaving two of the three
    // amounts.
    EXPECT_EQ(byAmount->statements.first().count("sum(TRY_CAST"), 2);
}

} // namespace
