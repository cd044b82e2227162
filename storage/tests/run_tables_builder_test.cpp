/*
 * Turns hand-built study results into database tables in memory and checks their shape, order and
 * cell values, without files or a server. Tests fill a StudyResult, pass it to buildRunTables with
 * one shared set of metadata, and look cells up by table and column name. Much of the checking
 * concerns missing values: depending on the column, a NaN, an infinity, a zero or a vector that is
 * too short becomes null or is kept as it is. The expected table names, column counts and keys are
 * written out here, so a schema change must be repeated in this test.
 */
#include "storage/run_tables_builder.h"

#include "storage/tests/support/study_samples.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivo::storage {
namespace {

using kivo::analysis::StudyAggregate;
using kivo::analysis::StudyResult;
using kivo::analysis::StudyRow;
using kivo::analysis::StudyTarget;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Positional: run id, plan, configuration, user, version and commit, as the run row test confirms.
// The id differs from any id set in a study result, so the tests can tell the two apart.
const RunMetadata kMetadata{"plan_20250131-090500", "plan", "config", "ana", "0.1.0", "abc123"};

// Looks cells up by name, so most tests don't depend on column positions. Callers must pass an
// existing table and column and a row within range; the expectations add the name to the failure
// message.
QVariant cell(const RunTables& tables, const char* table, int row, const char* column) {
    const Table* t = tables.find(table);
    EXPECT_NE(t, nullptr) << table;
    const int c = t->columnIndex(column);
    EXPECT_GE(c, 0) << column;
    return t->rows.at(row).at(c);
}

// Builds year targets with the age left at 0: targets(3) gives T0, T1 and T2 for years 1, 2 and 3.
// A label's number is thus also the target's index in the probability vectors.
QList<StudyTarget> targets(int count) {
    QList<StudyTarget> list;
    for (int i = 0; i < count; ++i)
        list.append(StudyTarget{QStringLiteral("T%1").arg(i), 0, i + 1});
    return list;
}

// A study without rows or aggregates still produces the full schema, so a consumer can rely on all
// the tables being there. The run row comes from the metadata and the result's header fields,
// which is why it exists even here.
TEST(RunTablesBuilder, EmptyResultHasAllSixTablesAndOneRunRow) {
    const RunTables tables = buildRunTables(StudyResult{}, kMetadata);
    EXPECT_EQ(tables.runId, kMetadata.runId);
    // An empty key list means that the table is expected to have no primary key, as with the three
    // batch tables.
    const struct {
        const char* name;
        int columns;
        QStringList key;
    } expected[] = {
        {"kivo_runs", 13, {"run_id"}},
        {"kivo_policy_results", 19, {"run_id", "scenario", "product", "pol_number"}},
        {"kivo_policy_targets", 7, {"run_id", "scenario", "product", "pol_number", "target_label"}},
        {"kivo_batch_summary", 11, {}},
        {"kivo_batch_targets", 5, {}},
        {"kivo_batch_series", 15, {}},
    };
    ASSERT_EQ(tables.tables.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const Table& table = tables.tables[i];
        EXPECT_EQ(table.name, expected[i].name);
        EXPECT_EQ(table.columns.size(), expected[i].columns) << expected[i].name;
        EXPECT_EQ(table.primaryKey, expected[i].key) << expected[i].name;
        EXPECT_EQ(table.columns.first().name, "run_id");
        EXPECT_FALSE(table.columns.first().nullable);
        EXPECT_EQ(table.rows.size(), i == 0 ? 1 : 0) << expected[i].name;
    }
}

TEST(RunTablesBuilder, RunRowRecordsMetadataAndResult) {
    StudyResult result;
    // Differs from the metadata's id on purpose: row[0] must show the metadata's value.
    result.runId = "the study's own id";
    // Berlin is one hour ahead of UTC in January, so 10:05 there must be stored as 09:05 UTC.
    result.startedUtc = QDateTime(QDate(2025, 1, 31), QTime(10, 5), QTimeZone("Europe/Berlin"));
    result.finishedUtc = QDateTime(QDate(2025, 1, 31), QTime(9, 6), QTimeZone::utc());
    result.confidence = kNaN;
    result.comorbidityLogSd = 0.2;
    result.solvedPremiums = true;
    const RunTables tables = buildRunTables(result, kMetadata);
    const QList<QVariant> row = tables.find("kivo_runs")->rows.first();
    EXPECT_EQ(row[0], kMetadata.runId);
    EXPECT_EQ(row[1], "plan");
    EXPECT_EQ(row[2], "config");
    EXPECT_EQ(row[3].toDateTime(), QDateTime(QDate(2025, 1, 31), QTime(9, 5), QTimeZone::utc()));
    // Equality of QDateTime compares instants, so the check above would also pass for an
    // unconverted Berlin time. This one requires the value to be in UTC.
    EXPECT_EQ(row[3].toDateTime().timeSpec(), Qt::UTC);
    EXPECT_EQ(row[5], "ana");
    EXPECT_EQ(row[6], "0.1.0");
    EXPECT_EQ(row[7], "abc123");
    EXPECT_TRUE(std::isnan(row[8].toDouble())); // stored as is
    EXPECT_EQ(row[9].toDouble(), 0.2);
    EXPECT_EQ(row[10], true);
    EXPECT_EQ(row[11], false);
    // Position 12 is schema_version, as the lookup test at the end shows. It must be 1 even though
    // the result doesn't supply it.
    EXPECT_EQ(row[12], 1);
}

// Puts one awkward value into each field to show that the null rule depends on the column. NaN
// stays NaN in sum_assured but becomes null in p_benefit_paid, and zero stays 0 in trials but
// becomes null in the lapse year and window columns.
TEST(RunTablesBuilder, PolicyRowsApplyNullRules) {
    StudyResult result;
    result.targets = targets(3);
    StudyRow row = testing::sampleRow(4, 1, 0); // one probability for three targets
    row.faceAmount = kNaN;
    row.probabilityBenefitPaid = kNaN;
    row.netLevelPremiumAt8 = kInf;
    row.earliestLapseYear = 0;
    row.trials = 0;
    row.peakLapseWindow = {0, 0};
    // Two entries for three targets: the finite -3.5 is stored even though it is negative, the
    // infinity becomes null, and the third target has no entry and is null too.
    row.solvedPremium = {std::optional<double>(-3.5), std::optional<double>(kInf)};
    result.rows = {row};
    const RunTables tables = buildRunTables(result, kMetadata);

    EXPECT_EQ(cell(tables, "kivo_policy_results", 0, "run_id"), kMetadata.runId);
    EXPECT_EQ(cell(tables, "kivo_policy_results", 0, "pol_number"), row.policyId);
    EXPECT_TRUE(std::isnan(cell(tables, "kivo_policy_results", 0, "sum_assured").toDouble()));
    for (const char* column : {"p_benefit_paid", "nlp_at_8pct", "earliest_lapse_year",
                               "peak_lapse_from", "peak_lapse_to"})
        EXPECT_TRUE(cell(tables, "kivo_policy_results", 0, column).isNull()) << column;
    EXPECT_EQ(cell(tables, "kivo_policy_results", 0, "trials"), 0);

    const Table* targetTable = tables.find("kivo_policy_targets");
    // One policy times three targets gives three rows. The number of targets decides this, not the
    // length of the probability vector, so targets without a probability still get a row with a
    // null p_inforce.
    ASSERT_EQ(targetTable->rows.size(), 3);
    EXPECT_EQ(cell(tables, "kivo_policy_targets", 2, "target_label"), "T2");
    EXPECT_EQ(cell(tables, "kivo_policy_targets", 0, "p_inforce").toDouble(),
              row.targetProbability[0]);
    EXPECT_TRUE(cell(tables, "kivo_policy_targets", 1, "p_inforce").isNull());
    EXPECT_EQ(cell(tables, "kivo_policy_targets", 0, "solved_premium").toDouble(), -3.5);
    EXPECT_TRUE(cell(tables, "kivo_policy_targets", 1, "solved_premium").isNull());
    EXPECT_TRUE(cell(tables, "kivo_policy_targets", 2, "solved_premium").isNull());
}

// The sample row carries four probabilities, but with an empty target list there is nothing to
// label them with, so both target tables stay empty. The policy and summary rows are written
// regardless.
TEST(RunTablesBuilder, NoTargetsGiveNoTargetRows) {
    StudyResult result;
    result.rows = {testing::sampleRow(1, 4, 2)};
    result.aggregates = {StudyAggregate{"base", 3, 1, 1, 1, 1, 1, {0.5, 0.5}, 0, 0, {}, 0, {}, {}}};
    const RunTables tables = buildRunTables(result, kMetadata);
    EXPECT_TRUE(tables.find("kivo_policy_targets")->rows.isEmpty());
    EXPECT_TRUE(tables.find("kivo_batch_targets")->rows.isEmpty());
    EXPECT_EQ(tables.find("kivo_policy_results")->rows.size(), 1);
    EXPECT_EQ(tables.find("kivo_batch_summary")->rows.size(), 1);
}

// An aggregate with no spCode, which the tables show as a null spcode. The fund bands hold 30
// years and the margin bands 25, so the series needs padding at the end.
StudyAggregate scenarioTotal() {
    StudyAggregate aggregate;
    aggregate.scenario = "base";
    // Too large for 32 bits, so narrowing the count to int anywhere on the way would change it.
    aggregate.rows = 5'000'000'000LL;
    aggregate.faceAmount = kNaN;
    aggregate.probabilityBenefitPaid = kInf;
    aggregate.expectedBenefitCollected = 12.5;
    aggregate.premiumShortfall = 7.0;
    aggregate.targetProbability = {0.9};
    aggregate.fundBand.p05.assign(30, 1.0);
    aggregate.fundBand.p95.assign(30, 2.0);
    aggregate.marginBand.p05.assign(25, 3.0);
    aggregate.marginBand.p50.assign(25, kNaN);
    return aggregate;
}

TEST(RunTablesBuilder, BatchTablesOfAScenarioTotal) {
    StudyResult result;
    result.targets = targets(2);
    result.aggregates = {scenarioTotal()};
    // The aggregate holds a shortfall of 7.0 in both passes, so the solvedPremiums flag alone
    // decides between null and the number. The flag stays true for the tables built after the
    // loop.
    for (const bool solved : {false, true}) {
        result.solvedPremiums = solved;
        const RunTables tables = buildRunTables(result, kMetadata);
        const QVariant shortfall = cell(tables, "kivo_batch_summary", 0, "premium_shortfall");
        EXPECT_EQ(shortfall.isNull(), !solved);
        if (solved) {
            EXPECT_EQ(shortfall.toDouble(), 7.0);
        }
    }
    const RunTables tables = buildRunTables(result, kMetadata);
    const QVariant points = cell(tables, "kivo_batch_summary", 0, "model_points");
    // Checks the stored type as well as the value, because a count held as a double would convert
    // to the same number.
    EXPECT_EQ(points.typeId(), QMetaType::LongLong);
    EXPECT_EQ(points.toLongLong(), 5'000'000'000LL);
    EXPECT_TRUE(std::isnan(cell(tables, "kivo_batch_summary", 0, "sum_assured").toDouble()));
    EXPECT_TRUE(cell(tables, "kivo_batch_summary", 0, "p_benefit_paid").isNull());
    EXPECT_EQ(cell(tables, "kivo_batch_summary", 0, "expected_benefit_collected"), 12.5);

    ASSERT_EQ(tables.find("kivo_batch_targets")->rows.size(), 2);
    EXPECT_EQ(cell(tables, "kivo_batch_targets", 0, "p_inforce"), 0.9);
    EXPECT_TRUE(cell(tables, "kivo_batch_targets", 1, "p_inforce").isNull());

    const Table* series = tables.find("kivo_batch_series");
    // The longest vector sets the number of years: 30 from the fund bands, although the margin
    // bands stop at 25.
    ASSERT_EQ(series->rows.size(), 30);
    for (const char* table : {"kivo_batch_summary", "kivo_batch_targets", "kivo_batch_series"})
        EXPECT_TRUE(cell(tables, table, 0, "spcode").isNull()) << table;
    // Years count from 1, so row 0 is year 1 and row 29 is year 30.
    EXPECT_EQ(cell(tables, "kivo_batch_series", 0, "projection_year"), 1);
    EXPECT_EQ(cell(tables, "kivo_batch_series", 29, "projection_year"), 30);
    EXPECT_EQ(cell(tables, "kivo_batch_series", 29, "fund_p95"), 2.0);
    EXPECT_TRUE(cell(tables, "kivo_batch_series", 29, "fund_p25").isNull()); // empty vector
    EXPECT_EQ(cell(tables, "kivo_batch_series", 24, "margin_p05"), 3.0);
    EXPECT_TRUE(cell(tables, "kivo_batch_series", 24, "margin_p50").isNull()); // NaN
    // Row 24 holds the last margin value; row 25 is past the vector's end and becomes null, not
    // zero.
    EXPECT_TRUE(cell(tables, "kivo_batch_series", 25, "margin_p05").isNull());
    // The aggregate leaves inForceFraction empty, so the column is null in each year instead of
    // shortening the series.
    for (int y = 0; y < 30; ++y)
        EXPECT_TRUE(cell(tables, "kivo_batch_series", y, "inforce_fraction").isNull());
}

TEST(RunTablesBuilder, RowsFollowTheResultOrder) {
    StudyResult result;
    result.targets = targets(1);
    StudyAggregate total = scenarioTotal();
    StudyAggregate product = scenarioTotal();
    product.spCode = 7;
    // With the bands cleared, the two in-force fractions set this aggregate's length. The series
    // then has 30 rows for the total and 2 for the product, 32 together, and row 31 is the
    // product's second year with 0.25.
    product.fundBand = {};
    product.marginBand = {};
    product.inForceFraction = {0.5, 0.25};
    result.aggregates = {total, product};
    result.rows = {testing::sampleRow(1, 1, 0), testing::sampleRow(2, 1, 0)};
    const RunTables tables = buildRunTables(result, kMetadata);
    // With one target per policy, target row 1 belongs to the second policy, so rows keep the
    // order of the result.
    EXPECT_EQ(cell(tables, "kivo_policy_targets", 1, "pol_number"), result.rows[1].policyId);
    EXPECT_EQ(cell(tables, "kivo_batch_targets", 1, "spcode"), 7);
    ASSERT_EQ(tables.find("kivo_batch_series")->rows.size(), 32);
    EXPECT_EQ(cell(tables, "kivo_batch_series", 31, "spcode"), 7);
    EXPECT_EQ(cell(tables, "kivo_batch_series", 31, "inforce_fraction"), 0.25);
}

// Table and column names are case-sensitive. A miss is reported as -1 for a column and as a null
// pointer for a table, so callers can test for it.
TEST(RunTablesBuilder, LookupsAreExact) {
    const RunTables tables = buildRunTables(StudyResult{}, kMetadata);
    const Table* runs = tables.find("kivo_runs");
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs->columnIndex("schema_version"), 12);
    EXPECT_EQ(runs->columnIndex("Run_Id"), -1);
    EXPECT_EQ(tables.find("KIVO_RUNS"), nullptr);
    EXPECT_EQ(tables.find("kivo_nothing"), nullptr);
}

} // namespace
} // namespace kivo::storage
