/*
 * Checks how partial results of a study, each covering a half-open range of pairs, are put
 * together into one result with rows, aggregates and percentile bands. Some tests feed hand-made
 * partials with blank rows, so that only range bookkeeping and error texts matter. Others run
 * executeRange on the small golden study and pass its output to assemble, which ties the
 * aggregates to numbers that can be worked out by hand. The StudyAggregation tests call aggregate
 * directly on hand-made rows to pin down grouping, order and weighting.
 */
#include "analysis/adequacy_study.h"

#include "analysis/tests/support/golden_study.h"
#include "engine/percentile_band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kivo::analysis {
namespace {

// A fixed start time makes the run id predictable: the study's label followed by 20240501-101112.
const QDateTime kStarted(QDate(2024, 5, 1), QTime(10, 11, 12), Qt::UTC);

// Ten pairs: five points under the two golden scenarios.
StudyInputs tenPairs() {
    // The golden study has three points, so the two appended below make 5 x 2 = 10 pairs, numbered
    // 0 to 9.
    StudyInputs inputs = test::goldenStudyInputs();
    inputs.points.append(inputs.points[0]);
    inputs.points.append(inputs.points[1]);
    return inputs;
}

// Covers pairs first to end - 1 with blank rows. A negative `rows` means one row per pair; another
// count builds a partial whose rows disagree with its range.
StudyPartial partial(std::int64_t first, std::int64_t end, qsizetype rows = -1) {
    StudyPartial partial;
    partial.first = first;
    partial.end = end;
    partial.rows = QList<StudyRow>(rows < 0 ? end - first : rows);
    return partial;
}

// Leaves the range and rows at their defaults, so the flag alone has to tell assemble that the run
// was stopped.
StudyPartial cancelled() {
    StudyPartial partial;
    partial.cancelled = true;
    return partial;
}

// Partials may arrive in any order but must cover each pair exactly once. A cancelled partial
// turns missing pairs from an error into a successful, cancelled outcome.
TEST(StudyAssembly, PartialSetsAgainstTheirMessages) {
    struct Case {
        const char* name;
        QList<StudyPartial> partials;
        QString error; // empty: success
    };
    // Ranges exclude their end while messages name the last pair included: 0 to 5 and 6 to 10
    // leave only pair 5, reported as 5–5. The empty range 5 to 5 starts where its neighbour does
    // and is listed after it, yet must not count as pair 5 received twice.
    const QList<Case> cases{
        {"two halves", {partial(0, 5), partial(5, 10)}, {}},
        {"two halves reversed", {partial(5, 10), partial(0, 5)}, {}},
        {"gap",
         {partial(0, 5), partial(6, 10)},
         QStringLiteral("Results for pairs 5\u20135 are missing.")},
        {"overlap",
         {partial(0, 5), partial(4, 10)},
         QStringLiteral("Results for pair 4 were received twice.")},
        {"same range twice",
         {partial(0, 5), partial(0, 5), partial(5, 10)},
         QStringLiteral("Results for pair 0 were received twice.")},
        {"tail missing",
         {partial(0, 5)},
         QStringLiteral("Results for pairs 5\u20139 are missing.")},
        {"nothing", {}, QStringLiteral("Results for pairs 0\u20139 are missing.")},
        {"wrong row count",
         {partial(0, 5, 4), partial(5, 10)},
         QStringLiteral("Partial result 0\u20134 has 4 rows.")},
        {"cancelled among missing", {partial(0, 5), cancelled()}, {}},
        {"empty range before its neighbour", {partial(0, 5), partial(5, 10), partial(5, 5)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome<StudyResult> outcome =
            AdequacyStudy::assemble(tenPairs(), c.partials, kStarted);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.ok(), c.error.isEmpty());
    }
}

// The first partial alone covers all ten pairs, so the rows are dropped because of the
// cancellation and not because any are missing.
TEST(StudyAssembly, CancelledResultHoldsNoRowsButKeepsTheRunSettings) {
    const Outcome<StudyResult> outcome =
        AdequacyStudy::assemble(tenPairs(), {partial(0, 10), cancelled()}, kStarted);
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome.value->cancelled);
    EXPECT_TRUE(outcome.value->rows.isEmpty());
    EXPECT_TRUE(outcome.value->aggregates.isEmpty());
    EXPECT_EQ(outcome.value->runId, QLatin1String("Golden_20240501-101112"));
    EXPECT_EQ(outcome.value->targets.size(), 1);
    EXPECT_TRUE(outcome.value->finishedUtc.isValid());
}

// With no points there are no pairs to miss, so an empty list of partials succeeds here, although
// the same list is an error for ten pairs.
TEST(StudyAssembly, StudyWithoutPairsAssemblesFromNoPartials) {
    StudyInputs inputs = test::goldenStudyInputs();
    inputs.points.clear();
    const Outcome<StudyResult> outcome = AdequacyStudy::assemble(inputs, {}, kStarted);
    ASSERT_TRUE(outcome.ok()) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.value->rows.isEmpty());
    EXPECT_FALSE(outcome.value->cancelled);
}

// Both blocks have the same key but hold 3 and 2 trials of one year, so their cells cannot be
// added one to one. The ranges themselves are complete, which leaves the sums as the only cause of
// the error.
TEST(StudyAssembly, SumsThatCannotBeCombinedFailTheAssembly) {
    StudyPartial first = partial(0, 5);
    first.sums.blocks.emplace(BatchSums::Key{0, -1}, BatchSums::Block{3, 1, {1, 2, 3}, {1, 2, 3}});
    StudyPartial second = partial(5, 10);
    second.sums.blocks.emplace(BatchSums::Key{0, -1}, BatchSums::Block{2, 1, {1, 2}, {1, 2}});
    const Outcome<StudyResult> outcome =
        AdequacyStudy::assemble(tenPairs(), {first, second}, kStarted);
    EXPECT_EQ(outcome.error, QLatin1String("batch sums with different shapes cannot be combined"));
}

// Face weights in the golden study: A1 1000, A2 2000 (two policies), B1 2000. A2 lapses in
// year 1, so the in-force mean and the target mean are (1000 + 2000) / 5000 = 0.6.
TEST(StudyAssembly, GoldenAggregatesMatchTheHandCalculation) {
    const StudyInputs inputs = test::goldenStudyInputs();
    const Outcome<StudyResult> outcome =
        AdequacyStudy::assemble(inputs, {AdequacyStudy::executeRange(inputs, 0, 6, {})}, kStarted);
    ASSERT_TRUE(outcome.ok()) << outcome.error.toStdString();
    const QList<StudyAggregate>& aggregates = outcome.value->aggregates;
    ASSERT_EQ(aggregates.size(), 6);

    // Chance that the benefit is paid within five years, at yearly rates of 1% for A1 and half of
    // that for B1. A2 has lapsed and adds nothing, so the Flat total is about 49.01 + 49.50 =
    // 98.51.
    const double flatA1 = 1 - std::pow(0.99, 5);
    const double flatB1 = 1 - std::pow(0.995, 5);
    // One aggregate in output order; an empty code stands for the scenario's total.
    struct Expected {
        const char* scenario;
        std::optional<int> code;
        std::int64_t rows;
        double policies, face, premium, fund, target, benefitCollected, shortfall, inForce;
        std::size_t years;
    };
    // Amounts are per policy times policies: premiums under code 101 are 25 + 2 x 5 = 35. Only A2
    // pays less than its solved premium, 5 against 10.01 under Flat and 20.01 under Heavy, so it
    // alone makes the shortfall, once for each of its two policies.
    const std::vector<Expected> expected{
        {"Flat", std::nullopt, 3, 4, 5000, 65, 100, 0.6, 1000 * flatA1 + 2000 * flatB1,
         2 * (10.01 - 5), 0.6, 5},
        {"Flat", 101, 2, 3, 3000, 35, 0, 1.0 / 3, 1000 * flatA1, 2 * (10.01 - 5), 1.0 / 3, 5},
        {"Flat", 202, 1, 1, 2000, 30, 100, 1, 2000 * flatB1, 0, 1, 5},
        {"Heavy", std::nullopt, 3, 4, 5000, 65, 100, 0.6,
         1000 * (1 - std::pow(0.98, 3)) + 2000 * (1 - std::pow(0.99, 3)), 2 * (20.01 - 5), 0.6, 3},
        {"Heavy", 101, 2, 3, 3000, 35, 0, 1.0 / 3, 1000 * (1 - std::pow(0.98, 3)), 2 * (20.01 - 5),
         1.0 / 3, 3},
        {"Heavy", 202, 1, 1, 2000, 30, 100, 1, 2000 * (1 - std::pow(0.99, 3)), 0, 1, 3},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const StudyAggregate& a = aggregates[static_cast<qsizetype>(i)];
        const Expected& e = expected[i];
        EXPECT_EQ(a.scenario, QLatin1String(e.scenario));
        EXPECT_EQ(a.spCode, e.code);
        EXPECT_EQ(a.rows, e.rows);
        EXPECT_DOUBLE_EQ(a.policies, e.policies);
        EXPECT_DOUBLE_EQ(a.faceAmount, e.face);
        EXPECT_DOUBLE_EQ(a.annualPremium, e.premium);
        EXPECT_DOUBLE_EQ(a.fundValue, e.fund);
        EXPECT_NEAR(a.targetProbability.at(0), e.target, 1e-15);
        EXPECT_NEAR(a.expectedBenefitCollected, e.benefitCollected, 1e-9);
        // The probability is weighted by face amount, so it equals the expected benefit divided by
        // the total face.
        EXPECT_NEAR(a.probabilityBenefitPaid, e.benefitCollected / e.face, 1e-12);
        EXPECT_NEAR(a.premiumShortfall, e.shortfall, 1e-9);
        ASSERT_EQ(a.inForceFraction.size(), e.years);
        for (const double fraction : a.inForceFraction)
            EXPECT_NEAR(fraction, e.inForce, 1e-15);
        // One trial: every percentile of the summed cells is the cell itself.
        EXPECT_EQ(a.fundBand.p05.size(), e.years);
    }
    // Exact comparison works because the bands come from whole cells in 1/10000: the first total
    // cell, 1250000, gives 125.
    EXPECT_EQ(aggregates[0].fundBand.p50,
              (std::vector<double>{125, 149.75, 174.2525, 198.51, 222.5249}));
    EXPECT_EQ(aggregates[5].marginBand.p95, (std::vector<double>{19.0816, 38.0549, 56.9218}));
}

// Each aggregate's bands are those of its own block, also where a total and the code after it
// hold the same cells (the bands are then drawn once) and where neighbours differ.
TEST(StudyAssembly, EveryAggregateHasTheBandsOfItsOwnBlock) {
    const StudyInputs inputs = test::goldenStudyInputs();
    StudyPartial evaluated = AdequacyStudy::executeRange(inputs, 0, 6, {});
    // Overwrites the real total, which also includes code 202, with the cells of code 101. The
    // total and the aggregate after it then hold equal blocks, while 101 and 202 still differ.
    BatchSums::Block& flatTotal = evaluated.sums.blocks.at({0, BatchSums::kTotalCode});
    flatTotal = evaluated.sums.blocks.at({0, 101});
    // Copied after the overwrite and before `evaluated` is moved away, so the expected bands come
    // from the very cells that assemble receives.
    const BatchSums sums = evaluated.sums;
    const Outcome<StudyResult> outcome =
        AdequacyStudy::assemble(inputs, {std::move(evaluated)}, kStarted);
    ASSERT_TRUE(outcome.ok()) << outcome.error.toStdString();

    // Works out a band independently: cells back to currency, then percentiles over the block's
    // own trials and years.
    const auto bandOf = [](const std::vector<std::int64_t>& cells,
                           const BatchSums::Block& block) {
        std::vector<double> values;
        for (const std::int64_t cell : cells)
            values.push_back(static_cast<double>(cell) / BatchSums::kUnitsPerCurrency);
        return engine::percentileBand(values, block.trials, block.years);
    };
    ASSERT_EQ(outcome.value->aggregates.size(), 6);
    for (const StudyAggregate& aggregate : outcome.value->aggregates) {
        // Blocks are keyed by the scenario's position in the inputs, aggregates carry its name, so
        // the name is mapped back to 0 or 1.
        const BatchSums::Block& block =
            sums.blocks.at({aggregate.scenario == QLatin1String("Flat") ? 0 : 1,
                            aggregate.spCode.value_or(BatchSums::kTotalCode)});
        SCOPED_TRACE(aggregate.scenario.toStdString() + " " +
                     std::to_string(aggregate.spCode.value_or(-1)));
        EXPECT_EQ(aggregate.fundBand, bandOf(block.fund, block));
        EXPECT_EQ(aggregate.marginBand, bandOf(block.margin, block));
    }
}

// Sets only what grouping and weighting need; a test adds probabilities and premiums where it uses
// them.
StudyRow row(const QString& scenario, int code, double face, double policies) {
    StudyRow row;
    row.scenario = scenario;
    row.spCode = code;
    row.faceAmount = face;
    row.policyCount = policies;
    return row;
}

// Scenarios keep the order in which they first appear and differ by case, so "up" is a group of
// its own. Codes are sorted within a scenario: 3 comes before 7 although the row with 7 came
// first.
TEST(StudyAggregation, GroupsComeInScenarioOrderWithTheTotalFirst) {
    const QList<StudyAggregate> aggregates = AdequacyStudy::aggregate(
        {row("Up", 7, 1, 1), row("Base", 1, 1, 1), row("Up", 3, 1, 1), row("up", 3, 1, 1)}, 0);
    QStringList seen;
    for (const StudyAggregate& a : aggregates)
        seen.append(a.scenario + QLatin1Char('|') +
                    (a.spCode ? QString::number(*a.spCode) : QStringLiteral("TOTAL")));
    EXPECT_EQ(seen, (QStringList{"Up|TOTAL", "Up|3", "Up|7", "Base|TOTAL", "Base|1", "up|TOTAL",
                                 "up|3"}));
}

// A row weighs face x policies: 0 x 3 for the first and 100 x 2 for each of the others, 400 in
// total. Without weight, the benefit probability and in-force fractions become 0, but target
// probabilities become NaN.
TEST(StudyAggregation, WeightlessGroupsAndShortfalls) {
    StudyRow zero = row("S", 1, 0, 3);
    zero.probabilityBenefitPaid = 0.5;
    zero.inForceFraction = {1, 1};
    zero.targetProbability = {0.9};
    zero.solvedPremium = {std::nullopt};

    StudyRow below = row("S", 2, 100, 2);
    below.annualPremium = 50;
    below.targetProbability = {std::nan(""), 0.5};
    // The first solved premium, 40, is below the 50 paid and must not offset another row's
    // shortfall. The 90 belongs to the second target and must not count either.
    below.solvedPremium = {40.0, 90.0};
    below.inForceFraction = {1};
    StudyRow above = below;
    above.solvedPremium = {60.0};

    const QList<StudyAggregate> aggregates = AdequacyStudy::aggregate({zero, below, above}, 2);
    const StudyAggregate& total = aggregates[0];
    const StudyAggregate& weightless = aggregates[1];
    EXPECT_EQ(weightless.probabilityBenefitPaid, 0.0);
    EXPECT_EQ(weightless.inForceFraction, (std::vector<double>{0, 0}));
    EXPECT_TRUE(std::isnan(weightless.targetProbability[0]));
    EXPECT_TRUE(std::isnan(weightless.targetProbability[1]));
    // Only the row whose first premium exceeds its own adds: (60 - 50) x 2 policies.
    EXPECT_DOUBLE_EQ(total.premiumShortfall, 20.0);
    // The only number for the first target is the 0.9 of the weightless row, so no weight is left
    // and the mean is NaN. For the second target both weighted rows give 0.5.
    EXPECT_TRUE(std::isnan(total.targetProbability[0]));
    EXPECT_DOUBLE_EQ(total.targetProbability[1], 0.5);
    // Only the weightless row reaches a second year, so that year exists in the total but its
    // fraction is 0.
    EXPECT_EQ(total.inForceFraction, (std::vector<double>{1, 0}));
    EXPECT_DOUBLE_EQ(total.faceAmount, 400.0);
    EXPECT_DOUBLE_EQ(total.policies, 7.0);
}

// Rows are grouped by scenario name, while sums are kept by scenario position. Two entries named
// "Flat" therefore merge into one group of six rows but still have two sets of blocks, of which
// the later one supplies the bands.
TEST(StudyAssembly, ScenarioListedTwiceDrawsBandsFromItsLaterEntry) {
    StudyInputs inputs = test::goldenStudyInputs();
    ResolvedScenario shorter = inputs.scenarios[1];
    shorter.name = QStringLiteral("Flat");
    inputs.scenarios = {inputs.scenarios[0], shorter};
    const Outcome<StudyResult> outcome =
        AdequacyStudy::assemble(inputs, {AdequacyStudy::executeRange(inputs, 0, 6, {})}, kStarted);
    ASSERT_TRUE(outcome.ok());
    const StudyAggregate& total = outcome.value->aggregates.at(0);
    EXPECT_EQ(outcome.value->aggregates.size(), 3);
    EXPECT_EQ(total.rows, 6);
    // These are the three years of the second entry, the renamed Heavy scenario: its total cells
    // 950000, 901000 and 852980 in 1/10000.
    EXPECT_EQ(total.fundBand.p50, (std::vector<double>{95, 90.1, 85.298}));
}

// execute takes no start time, so only the prefix of the run id can be checked, along with the
// time being kept in UTC.
TEST(StudyAssembly, ExecuteRunsTheWholeStudy) {
    const StudyInputs inputs = test::goldenStudyInputs();
    const StudyResult result = AdequacyStudy::execute(inputs, {});
    EXPECT_EQ(result.rows.size(), 6);
    EXPECT_EQ(result.aggregates.size(), 6);
    EXPECT_TRUE(result.runId.startsWith(QLatin1String("Golden_")));
    EXPECT_EQ(result.startedUtc.timeSpec(), Qt::UTC);
}

} // namespace
} // namespace kivo::analysis
