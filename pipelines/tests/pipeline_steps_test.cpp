/*
 * Runs JSON step lists through applySteps on a five-row DuckDB table and checks the resulting
 * tables, totals and report lines. Step n reads the output of the step before it and writes the
 * table sn, starting from s0. Rows taken out by filters collect in __excluded and rows failing
 * validation in __rejected, both across all steps of a run. The last tests cover error messages
 * and step texts that try to add SQL statements of their own.
 */
#include "pipelines/steps/pipeline_steps.h"

#include "pipelines/database/pipeline_database.h"

#include "core/tests/support/text_printers.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::storage;

namespace {

using Rows = QList<QStringList>;

// Malformed JSON gives an empty array, which applySteps treats as a list without steps, so a typo
// here does not raise an error by itself.
QJsonArray steps(const char* json) {
    return QJsonDocument::fromJson(json).array();
}

// A small portfolio: ten rows with a NULL age, a duplicate policy number, a blank sex and a
// text amount.
class PipelineSteps : public ::testing::Test {
protected:
    // Creates s0 directly, as no source is loaded here. P2 is 17 and stands for two policies,
    // which matters for age limits and weighted averages. The amount 'n/a' makes SUM_ASSURED a
    // text column.
    void SetUp() override {
        ASSERT_TRUE(session_.error().isEmpty());
        ASSERT_TRUE(session_
                        .exec("CREATE TABLE s0 AS SELECT * FROM (VALUES "
                              "('P1', 1, 35, 'M', '1000', 10.0, 1), "
                              "('P2', 1, 17, 'F', '2000', 20.0, 2), "
                              "('P3', 2, NULL, 'F', '3000', 30.0, 1), "
                              "('P3', 2, 50, 'M', '4000', 40.0, 1), "
                              "('P5', 3, 60, ' ', 'n/a', 50.0, 1)"
                              ") v(\"POL_NUMBER\", \"SPCODE\", \"AGE_AT_ENTRY\", \"SEX\", "
                              "\"SUM_ASSURED\", \"ANNUAL_PREM\", \"INIT_POLS\")")
                        .ok());
    }

    // The path is only the label that starts each failure message. The report belongs to the
    // fixture, so a test can read it after the call.
    Outcome<StepsResult> apply(const char* json) {
        return applySteps(context_, steps(json), "data/pipelines/p.pipeline.json", report_);
    }

    // The rows of a table as text, ordered by every column.
    Rows rows(const QString& sql) {
        // Rows keep the order the query gives them, so a test that expects several rows puts ORDER
        // BY in its SQL. NULL becomes the text "NULL" and cannot be told apart from that string.
        const auto result = queryText(session_, sql);
        EXPECT_TRUE(result.ok()) << result.error.toStdString();
        Rows rows;
        if (!result)
            return rows;
        for (const auto& row : result->rows) {
            QStringList texts;
            for (const auto& value : row)
                texts.append(value.value_or(QStringLiteral("NULL")));
            rows.append(texts);
        }
        return rows;
    }

    // Must stay declared before context_, which is built from it; members are initialised in
    // declaration order.
    DuckSession session_;
    PipelineContext context_{session_, {}};
    PipelineReport report_;
};

TEST_F(PipelineSteps, NoStepsLeavesTheSourceAsOutput) {
    const auto result = apply("[]");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->outputTable, "s0");
    // No step measured the input, so there are no totals to reconcile with.
    EXPECT_FALSE(result->inputTotals);
    EXPECT_TRUE(report_.steps.isEmpty());
}

// Qt sorts the keys of a JSON object, so the first map yields A before B although B is written
// first. For P1, B is 1 * 10 and then 11 after derive, while A goes from "p1" back to "P1".
TEST_F(PipelineSteps, MapKeepsOnlyItsColumnsInKeyOrderAndDeriveReplacesInPlace) {
    const auto result = apply(R"j([
        {"type": "map", "columns": {"B": "SPCODE * 10", "A": "lower(POL_NUMBER)"}},
        {"type": "derive", "columns": {"B": "B + 1", "C": "'x'"}},
        {"type": "map", "keep": true, "columns": {"A": "upper(A)", "0": "1"}}
    ])j");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result->outputTable, "s3");
    EXPECT_FALSE(result->inputTotals) << "map and derive shape the columns before measuring";
    EXPECT_FALSE(result->skipRowReconciliation);
    EXPECT_EQ(rows("SELECT * FROM s3 ORDER BY ALL"),
              (Rows{{"P1", "11", "x", "1"},
                    {"P2", "11", "x", "1"},
                    {"P3", "21", "x", "1"},
                    {"P3", "21", "x", "1"},
                    {"P5", "31", "x", "1"}}));
    // With keep, the existing A is replaced at its place and the new column "0" is added at the
    // end, although "0" sorts before "A".
    EXPECT_EQ(columnNames(context_, "s3"), (QStringList{"A", "B", "C", "0"}));
    // The numbers are rows in, rows out, excluded and rejected. Map and derive change columns
    // only, so 5 rows go in and come out.
    const QList<PipelineReport::Step> lines{
        {"1 map", "map", 5, 5, 0, 0}, {"2 derive", "derive", 5, 5, 0, 0}, {"3 map", "map", 5, 5, 0, 0}};
    EXPECT_EQ(report_.steps, lines);
}

// The first filter removes P2 (17) and the P3 without an age, since NULL >= 18 is not true. No 'F'
// is left for the second filter, and the third removes P5 with its blank sex.
TEST_F(PipelineSteps, FiltersKeepRemovedRowsWithTheirReason) {
    const auto result = apply(R"j([
        {"type": "filter", "where": "AGE_AT_ENTRY >= 18", "reason": "minor"},
        {"type": "map", "columns": {"POL_NUMBER": "POL_NUMBER", "SEX": "SEX"}},
        {"type": "filter", "where": "SEX <> 'F'", "reason": "minor"},
        {"type": "filter", "where": "trim(SEX) <> ''"}
    ])j");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    ASSERT_TRUE(result->inputTotals);
    // Measured before the first filter removes anything, so it counts all five rows.
    EXPECT_EQ(result->inputTotals->rows, 5);
    EXPECT_EQ(rows("SELECT * FROM s4 ORDER BY ALL"), (Rows{{"P1", "M"}, {"P3", "M"}}));
    // The NULL age is excluded too; the later filter's rows join by column name.
    EXPECT_EQ(rows("SELECT POL_NUMBER, AGE_AT_ENTRY, SEX, __reason FROM __excluded ORDER BY ALL"),
              (Rows{{"P2", "17", "F", "minor"},
                    {"P3", "NULL", "F", "minor"},
                    {"P5", "NULL", " ", "filtered out"}}));
    // Filters with the same reason share one entry, here 2 + 0 for "minor". A filter without a
    // reason counts as "filtered out".
    EXPECT_EQ(report_.excludedByReason,
              (QMap<QString, std::int64_t>{{"minor", 2}, {"filtered out", 1}}));
    EXPECT_EQ(report_.steps[0], (PipelineReport::Step{"1 filter: minor", "filter", 5, 3, 2, 0}));
    // The label uses the step's position in the whole list, so the second filter is number 3 after
    // the map.
    EXPECT_EQ(report_.steps[2], (PipelineReport::Step{"3 filter: minor", "filter", 3, 3, 0, 0}));
    EXPECT_EQ(report_.steps[3],
              (PipelineReport::Step{"4 filter: filtered out", "filter", 3, 2, 1, 0}));
    EXPECT_TRUE(context_.sideTables.contains("__excluded"));
    // Without a validate step the reject table is not registered.
    EXPECT_FALSE(context_.sideTables.contains("__rejected"));
}

// A rule fails when its check is NULL, and unique rejects every copy of a duplicate, not just the
// later ones. notNull also counts a blank text as missing, so P5 with sex ' ' breaks two rules.
TEST_F(PipelineSteps, ValidateRejectsRowsWithEveryFailedRule) {
    const auto result = apply(R"j([
        {"type": "validate", "rules": [
            {"name": "age", "check": "AGE_AT_ENTRY BETWEEN 18 AND 70"},
            {"unique": ["POL_NUMBER"]},
            {"in": {"SEX": ["M", "F"]}},
            {"notNull": ["SEX", "AGE_AT_ENTRY"]}
        ]}
    ])j");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(rows("SELECT POL_NUMBER FROM s1 ORDER BY ALL"), (Rows{{"P1"}}));
    // The names of all failed rules are joined in rule order. Rules without a name get a label
    // from their kind, such as "allowed values" for in.
    EXPECT_EQ(rows("SELECT POL_NUMBER, AGE_AT_ENTRY, __rule FROM __rejected ORDER BY ALL"),
              (Rows{{"P2", "17", "age"},
                    {"P3", "50", "unique \"POL_NUMBER\""},
                    {"P3", "NULL", "age; unique \"POL_NUMBER\"; required fields"},
                    {"P5", "60", "allowed values; required fields"}}));
    // Counts failures per rule, not rows: they add up to 7, while the step line below reports 4
    // rejected rows.
    EXPECT_EQ(report_.rejectedByRule, (QMap<QString, std::int64_t>{{"age", 2},
                                                                   {"unique \"POL_NUMBER\"", 2},
                                                                   {"allowed values", 1},
                                                                   {"required fields", 2}}));
    EXPECT_EQ(report_.steps.first(), (PipelineReport::Step{"1 validate", "validate", 5, 1, 0, 4}));
    // __checked1 is the working table of step 1 and carries the failed rules in an additional last
    // column. That column must not reach s1, which keeps the columns of s0.
    EXPECT_EQ(columnNames(context_, "__checked1").last(), "__failed");
    EXPECT_EQ(columnNames(context_, "s1"), columnNames(context_, "s0"));
}

// The first validate rejects P5 while SPCODE still exists, the second rejects P1 and P2 when only
// EXTRA does. The rows are matched by column name and gaps filled with NULL; matching by position
// would put EXTRA under the wrong heading. An unnamed check is labelled with its own expression.
TEST_F(PipelineSteps, RejectedRowsOfStepsWithOtherColumnsMeetByName) {
    const auto result = apply(R"j([
        {"type": "validate", "rules": [{"check": "SPCODE <> 3"}]},
        {"type": "map", "columns": {"POL_NUMBER": "POL_NUMBER", "EXTRA": "SPCODE"}},
        {"type": "validate", "rules": [{"name": "one", "check": "EXTRA <> 1"}]}
    ])j");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(rows("SELECT POL_NUMBER, SPCODE, EXTRA, __rule FROM __rejected ORDER BY ALL"),
              (Rows{{"P1", "NULL", "1", "one"},
                    {"P2", "NULL", "1", "one"},
                    {"P5", "3", "NULL", "SPCODE <> 3"}}));
}

// Rows count with their INIT_POLS. For SPCODE 1 that is 1 + 2 = 3 policies, a sum assured of (1000
// + 2 * 2000) / 3 and a premium of (10 + 2 * 20) / 3. The age also uses the given weight: (35 *
// 1000 + 17 * 2000 * 2) / 5000 = 20.6.
TEST_F(PipelineSteps, GroupAveragesPerPolicyAndNumbersTheGroups) {
    const auto result = apply(R"j([
        {"type": "group", "by": ["SPCODE"], "weightedAverage": {"AGE_AT_ENTRY": "TRY_CAST(SUM_ASSURED AS DOUBLE)"}}
    ])j");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    // Grouping merges rows, so rows in and rows out can no longer be matched one to one.
    EXPECT_TRUE(result->skipRowReconciliation);
    EXPECT_EQ(result->inputTotals->rows, 5);
    // In group 2 the row without an age adds nothing to the sum, but its weight counts: 50 * 4000
    // / 7000 = 28.57. In group 3 the amount 'n/a' casts to NULL, which makes both the sum assured
    // and the weighted age NULL.
    EXPECT_EQ(rows("SELECT * FROM s1 ORDER BY SPCODE"),
              (Rows{{"1", "GRP-000001", "3.0", "1666.6666666666667", "16.666666666666668", "20.6"},
                    {"2", "GRP-000002", "2.0", "3500.0", "35.0", "28.571428571428573"},
                    {"3", "GRP-000003", "1.0", "NULL", "50.0", "NULL"}}));
    // The by columns come first, then the generated number and the policy count, then the
    // averages. SEX is neither grouped by nor averaged and drops out.
    EXPECT_EQ(columnNames(context_, "s1"), (QStringList{"SPCODE", "POL_NUMBER", "INIT_POLS",
                                                        "SUM_ASSURED", "ANNUAL_PREM",
                                                        "AGE_AT_ENTRY"}));
}

// The map leaves no INIT_POLS column, so each row counts as one policy. The count is then a whole
// number, "2" instead of "2.0".
TEST_F(PipelineSteps, GroupWithoutPolicyCountsCountsRows) {
    ASSERT_TRUE(apply(R"j([{"type": "map", "columns": {"SPCODE": "SPCODE"}},
                          {"type": "group", "by": ["SPCODE"]}])j")
                    .ok());
    EXPECT_EQ(rows("SELECT * FROM s2 ORDER BY ALL"),
              (Rows{{"1", "GRP-000001", "2"}, {"2", "GRP-000002", "2"}, {"3", "GRP-000003", "1"}}));
}

// Six digits are a minimum width, not a limit. Cutting the number to six digits would create
// duplicates, which the distinct count of 1000001 would reveal.
TEST_F(PipelineSteps, GeneratedPolicyNumbersGrowPastSixDigits) {
    ASSERT_TRUE(session_.exec("CREATE TABLE big AS SELECT range AS g FROM range(1000001)").ok());
    ASSERT_TRUE(applySteps(context_, steps(R"j([{"type": "sql", "sql": "SELECT * FROM big"},
                                                {"type": "group", "by": ["g"]}])j"),
                           "p", report_)
                    .ok());
    // min and max compare text, so GRP-999999 is the maximum although GRP-1000001 exists: "9"
    // sorts after "1".
    EXPECT_EQ(rows("SELECT count(DISTINCT POL_NUMBER), min(POL_NUMBER), max(POL_NUMBER) FROM s2"),
              (Rows{{"1000001", "GRP-000001", "GRP-999999"}}));
    // range starts at 0, so group g gets the number g + 1, and g = 999998 is the last one with six
    // digits.
    EXPECT_EQ(rows("SELECT POL_NUMBER FROM s2 WHERE g >= 999998 ORDER BY g"),
              (Rows{{"GRP-999999"}, {"GRP-1000000"}, {"GRP-1000001"}}));
}

// The name input stands for the previous step's output, here the four rows left by the filter, and
// not for s0.
TEST_F(PipelineSteps, SqlReadsThroughTheInputView) {
    const auto result = apply(R"j([
        {"type": "filter", "where": "SPCODE < 3"},
        {"type": "sql", "sql": "SELECT POL_NUMBER, count(*) AS n FROM input GROUP BY POL_NUMBER"}
    ])j");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_TRUE(result->skipRowReconciliation);
    EXPECT_EQ(rows("SELECT * FROM s2 ORDER BY ALL"), (Rows{{"P1", "1"}, {"P2", "1"}, {"P3", "2"}}));
    // Four rows become three with none excluded or rejected, which is why a sql step switches row
    // reconciliation off.
    EXPECT_EQ(report_.steps.last(), (PipelineReport::Step{"2 sql", "sql", 4, 3, 0, 0}));
}

// Column names pass through each kind of quoting, and the semicolon inside a name must not count
// as the end of a statement. Both P3 rows fail unique; premiums 40 and 50 are not in the list, so
// one P3 row breaks two rules and only P1 and P2 remain.
TEST_F(PipelineSteps, IdentifiersWithQuotesBlanksAndAccents) {
    const auto result = apply(R"j([
        {"type": "map", "columns": {"Prämie \"brutto\"": "ANNUAL_PREM", "Sum assured": "SUM_ASSURED",
                                    "Pol;icy": "POL_NUMBER"}},
        {"type": "validate", "rules": [{"unique": ["Pol;icy"]}, {"notNull": ["Sum assured"]},
                                       {"in": {"Prämie \"brutto\"": [10, 20.0, 30]}}]},
        {"type": "group", "by": ["Pol;icy"], "perPolicy": ["Prämie \"brutto\""]}
    ])j");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    // perPolicy names only the premium, so "Sum assured" is missing from the grouped table.
    EXPECT_EQ(rows("SELECT * FROM s3 ORDER BY ALL"),
              (Rows{{"P1", "GRP-000001", "1", "10.0"}, {"P2", "GRP-000002", "1", "20.0"}}));
    EXPECT_EQ(report_.rejectedByRule,
              (QMap<QString, std::int64_t>{{"unique \"Pol;icy\"", 2}, {"allowed values", 2}}));
}

TEST_F(PipelineSteps, FailuresNameTheStep) {
    struct Case {
        const char* steps;
        const char* error; // its first line
    };
    // Type names are matched with their case, and an entry without a type, or one that is not an
    // object, is shown as "()". Steps and rules are numbered from 1. The last case passes the
    // checks on the step and fails only in DuckDB.
    const Case cases[] = {
        {R"j([{"type": "map", "columns": {"A": "1"}}, {"type": "Filter", "where": "x"}])j",
         "data/pipelines/p.pipeline.json step 2 (Filter): unknown step type (map, derive, "
         "filter, validate, group, sql)."},
        {R"j([{"columns": {"A": "1"}}])j",
         "data/pipelines/p.pipeline.json step 1 (): unknown step type (map, derive, filter, "
         "validate, group, sql)."},
        {R"j(["map"])j", "data/pipelines/p.pipeline.json step 1 (): unknown step type (map, "
                         "derive, filter, validate, group, sql)."},
        {R"j([{"type": "derive"}])j", "data/pipelines/p.pipeline.json step 1 (derive): columns is required."},
        {R"j([{"type": "filter"}])j", "data/pipelines/p.pipeline.json step 1 (filter): where is required."},
        {R"j([{"type": "validate", "rules": []}])j",
         "data/pipelines/p.pipeline.json step 1 (validate): rules is required."},
        {R"j([{"type": "validate", "rules": [{"check": "1"}, {"unique": []}]}])j",
         "data/pipelines/p.pipeline.json step 1 (validate): rule 2: unique needs columns"},
        {R"j([{"type": "validate", "rules": [{"in": {}}]}])j",
         "data/pipelines/p.pipeline.json step 1 (validate): rule 1: in needs {column: [values]}"},
        {R"j([{"type": "validate", "rules": [{"notNull": []}]}])j",
         "data/pipelines/p.pipeline.json step 1 (validate): rule 1: notNull needs columns"},
        {R"j([{"type": "validate", "rules": [{"name": "x"}]}])j",
         "data/pipelines/p.pipeline.json step 1 (validate): rule 1 needs check, unique, in or "
         "notNull"},
        {R"j([{"type": "group", "by": []}])j", "data/pipelines/p.pipeline.json step 1 (group): by is required."},
        {R"j([{"type": "sql"}])j", "data/pipelines/p.pipeline.json step 1 (sql): sql is required."},
        {R"j([{"type": "derive", "columns": {"A": "nope + 1"}}])j",
         "data/pipelines/p.pipeline.json step 1 (derive): DuckDB: Binder Error: Referenced column "
         "\"nope\" not found in FROM clause!"},
    };
    for (const Case& c : cases) {
        PipelineReport report;
        const auto result = applySteps(context_, steps(c.steps), "data/pipelines/p.pipeline.json", report);
        // DuckDB adds further lines that show the place in the SQL, so only the first line is
        // compared.
        EXPECT_EQ(result.error.section('\n', 0, 0), c.error) << c.steps;
        // In the first case the map of step 1 succeeds and leaves a report line before step 2
        // fails. A list that fails at its first step leaves none.
        EXPECT_TRUE(report.steps.isEmpty() || QString(c.steps).contains("\"A\": \"1\""));
    }
}

// The map, filter and validate texts close the generated expression, add a statement and open a
// new expression, so that the whole still parses. This is why the statements are counted: each
// added one raises the number above the single one allowed.
TEST_F(PipelineSteps, AStepCannotAppendStatementsOfItsOwn) {
    struct Case {
        const char* steps;
        const char* error;
    };
    const Case cases[] = {
        {R"j([{"type": "sql", "sql": "SELECT * FROM input; DELETE FROM s0"}])j",
         "p step 1 (sql): only one SQL statement is allowed, found 2."},
        {R"j([{"type": "sql", "sql": "SELECT * FROM input; SET threads = 1"}])j",
         "p step 1 (sql): only one SQL statement is allowed, found 2."},
        {R"j([{"type": "map", "columns": {"A": "1) AS A FROM s0; DROP TABLE s0; SELECT (1"}}])j",
         "p step 1 (map): only one SQL statement is allowed, found 3."},
        {R"j([{"type": "filter", "where": "TRUE), FALSE); CREATE OR REPLACE TABLE \"__rejected\" AS SELECT 1 AS forged; SELECT * FROM s0 WHERE coalesce((TRUE"}])j",
         "p step 1 (filter): only one SQL statement is allowed, found 3."},
        {R"j([{"type": "validate", "rules": [{"check": "TRUE), FALSE) THEN 'x' END]) AS __failed FROM s0; DELETE FROM s0; SELECT list_filter([CASE WHEN NOT coalesce((TRUE"}]}])j",
         "p step 1 (validate): only one SQL statement is allowed, found 3."},
    };
    for (const Case& c : cases) {
        PipelineReport report;
        EXPECT_EQ(applySteps(context_, steps(c.steps), "p", report).error, c.error) << c.steps;
    }
    // The count is checked before anything is executed, so the DELETE and DROP texts leave the
    // five rows of s0 in place.
    EXPECT_EQ(countRows(context_, "s0"), 5);
    // A table that does not exist has no column names, so the empty list shows that the filter
    // text did not create __rejected.
    EXPECT_EQ(columnNames(context_, "__rejected"), QStringList{});
}

} // namespace
