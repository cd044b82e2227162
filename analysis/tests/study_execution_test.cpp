#include "analysis/adequacy_study.h"

#include "analysis/tests/support/golden_study.h"
#include "engine/mortality_transform.h"
#include "engine/solvency.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kivo::analysis {
namespace {

using Cells = std::vector<std::int64_t>;

// Rows of the hand-checked study (see golden_study.h). With q flat and returns of 0 the
// account grows by (premium - q x face) / (1 - q) a year, so a policy stays in force exactly
// when its premium exceeds q x face: the solved premium is q x face plus one cent, or 0 when
// the fund already covers the target year. The net level premium at 8% of a flat curve is
// face x q / 1.08, and the benefit is paid with probability 1 - (1 - q_experience)^years.
struct GoldenRow {
    const char* scenario;
    const char* policy;
    int yearsInForce;
    double netLevelPremium;
    std::vector<double> inForce;
    double target;
    std::optional<double> premium;
    double benefitPaid;
    int earliestLapse;
    std::pair<int, int> window;
};

const std::vector<GoldenRow>& goldenRows() {
    static const std::vector<GoldenRow> rows{
        {"Flat",
         "A1",
         0,
         1000 * 0.01 / 1.08,
         {1, 1, 1, 1, 1},
         1.0,
         10.01,
         1 - std::pow(0.99, 5),
         0,
         {0, 0}},
        {"Flat", "A2", 0, 1000 * 0.01 / 1.08, {0, 0, 0, 0, 0}, 0.0, 10.01, 0.0, 1, {1, 5}},
        {"Flat",
         "B1",
         2,
         2000 * 0.01 / 1.08,
         {1, 1, 1, 1, 1},
         1.0,
         0.0,
         1 - std::pow(0.995, 5),
         0,
         {0, 0}},
        {"Heavy",
         "A1",
         0,
         1000 * 0.02 / 1.08,
         {1, 1, 1},
         1.0,
         20.01,
         1 - std::pow(0.98, 3),
         0,
         {0, 0}},
        // Three years hold no five-year window.
        {"Heavy", "A2", 0, 1000 * 0.02 / 1.08, {0, 0, 0}, 0.0, 20.01, 0.0, 1, {0, 0}},
        {"Heavy",
         "B1",
         2,
         2000 * 0.02 / 1.08,
         {1, 1, 1},
         1.0,
         0.0,
         1 - std::pow(0.99, 3),
         0,
         {0, 0}},
    };
    return rows;
}

TEST(StudyExecution, GoldenRowsMatchTheHandCalculation) {
    const StudyInputs inputs = test::goldenStudyInputs();
    const StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, 6, {});
    ASSERT_EQ(partial.rows.size(), 6);
    for (qsizetype i = 0; i < partial.rows.size(); ++i) {
        SCOPED_TRACE(i);
        const StudyRow& row = partial.rows[i];
        const GoldenRow& expected = goldenRows()[static_cast<std::size_t>(i)];
        EXPECT_EQ(row.scenario, QLatin1String(expected.scenario));
        EXPECT_EQ(row.policyId, QLatin1String(expected.policy));
        EXPECT_EQ(row.yearsInForce, expected.yearsInForce);
        EXPECT_EQ(row.trials, 1);
        EXPECT_NEAR(row.netLevelPremiumAt8, expected.netLevelPremium, 1e-9);
        EXPECT_EQ(row.inForceFraction, expected.inForce);
        ASSERT_EQ(row.targetProbability.size(), 1);
        EXPECT_EQ(row.targetProbability[0], expected.target);
        ASSERT_EQ(row.solvedPremium.size(), 1);
        ASSERT_EQ(row.solvedPremium[0].has_value(), expected.premium.has_value());
        EXPECT_NEAR(*row.solvedPremium[0], *expected.premium, 1e-9);
        EXPECT_NEAR(row.probabilityBenefitPaid, expected.benefitPaid, 1e-12);
        EXPECT_EQ(row.earliestLapseYear, expected.earliestLapse);
        EXPECT_EQ(row.peakLapseWindow, expected.window);
    }
    const StudyRow& ul = partial.rows[2];
    EXPECT_EQ(ul.product, QLatin1String("UL"));
    EXPECT_EQ(ul.spCode, 202);
    EXPECT_EQ(ul.issueAge, 40);
    EXPECT_EQ(ul.faceAmount, 2000.0);
    EXPECT_EQ(ul.fundValue, 100.0);
    EXPECT_EQ(ul.experienceMultiplier, 0.5);
    EXPECT_EQ(partial.rows[4].stresses, (QStringList{"0% a year", "x2 all ages"}));
    EXPECT_EQ(partial.rows[1].policyCount, 2.0);
    // Six pairs keep their own bands; one trial makes every percentile the account path itself.
    EXPECT_NEAR(partial.rows[0].fundBand.p05.at(0), 15 / 0.99, 1e-9);
    EXPECT_EQ(partial.rows[0].fundBand.p95.size(), 5u);
}

// Fund cells are account x survival x policies in 1/10000: for A1 under Flat the survival-weighted
// account grows by 15 x 0.99^k a year (15, 29.85, 44.5515, 59.105985, 73.51492515). Margins
// arise only for B1, whose experience is half its charges: year 1 gives
// (0.01 - 0.005) x (2000 - 111.11) = 9.4444.
TEST(StudyExecution, GoldenBatchSumsMatchTheHandCalculation) {
    const StudyPartial partial = AdequacyStudy::executeRange(test::goldenStudyInputs(), 0, 6, {});
    const Cells flatTerm{150000, 298500, 445515, 591060, 735149};
    const Cells flatUl{1100000, 1199000, 1297010, 1394040, 1490100};
    const Cells flatUlMargin{94444, 187858, 280244, 371604, 461940};
    const Cells heavyTerm{50000, 99000, 147020};
    const Cells heavyUl{900000, 802000, 705960};
    const Cells heavyUlMargin{190816, 380549, 569218};
    const std::map<BatchSums::Key, BatchSums::Block> expected{
        {{0, -1}, {1, 5, {1250000, 1497500, 1742525, 1985100, 2225249}, flatUlMargin}},
        {{0, 101}, {1, 5, flatTerm, Cells(5, 0)}},
        {{0, 202}, {1, 5, flatUl, flatUlMargin}},
        {{1, -1}, {1, 3, {950000, 901000, 852980}, heavyUlMargin}},
        {{1, 101}, {1, 3, heavyTerm, Cells(3, 0)}},
        {{1, 202}, {1, 3, heavyUl, heavyUlMargin}},
    };
    ASSERT_EQ(partial.sums.blocks.size(), expected.size());
    for (const auto& [key, block] : expected) {
        SCOPED_TRACE(testing::Message() << "block " << key.scenario << "|" << key.spCode);
        ASSERT_TRUE(partial.sums.blocks.count(key));
        const BatchSums::Block& actual = partial.sums.blocks.at(key);
        EXPECT_EQ(actual.trials, block.trials);
        EXPECT_EQ(actual.years, block.years);
        EXPECT_EQ(actual.fund, block.fund);
        EXPECT_EQ(actual.margin, block.margin);
    }
}

// Rows of the stress golden study (see golden_study.h), computed step by step with the
// one-trial reference of the engine tests from the curves written out by hand: under
// "Experience" the charges follow the unstressed rates (x 1.1 for X1's pricing deviation) and
// the experience the stressed ones (x 0.8 for X1); under "Charges" the other way round. X1's
// rates are the M rates advanced two years (its smoker key alone would give 0.03), its net
// level premium is priced from issue over seven years. X2's curve stops after three years.
struct StressRow {
    const char* scenario;
    const char* policy;
    double netLevelPremium;
    std::vector<double> inForce;
    std::vector<double> fund; // the account path of the one trial: every fund percentile
    double target;
    std::optional<double> premium;
    double benefitPaid;
    int earliestLapse;
    std::pair<int, int> window;
};

const std::vector<StressRow>& stressRows() {
    static const std::vector<StressRow> rows{
        {"Experience", "X1", 6.7894102429238732, {1, 1, 1, 1, 1},
         {5.7982685725790208, 9.8179010391287278, 14.23405578196647, 16.762343540840455,
          19.123192398861548},
         1.0, 6.41, 0.047094199590280404, 0, {0, 0}},
        {"Experience", "X2", 27.22624516597887, {1, 1, 1},
         {11.010101010101012, 10.345075116648726, 2.4105396657971059}, 1.0, 29.27,
         0.066047624999999999, 0, {0, 0}},
        {"Charges", "X1", 10.162938365580727, {1, 1, 1, 0, 0},
         {2.4845975154024815, 2.6758111842727796, 2.2391586375014367, 0, 0}, 1.0, 9.62,
         0.016706732032000002, 4, {1, 5}},
        {"Charges", "X2", 40.781222338360323, {1, 0, 0}, {0.91370558375634847, 0, 0}, 0.0, 43.83,
         0.01, 2, {0, 0}},
    };
    return rows;
}

TEST(StudyExecution, StressGoldenRowsMatchTheStepByStepReference) {
    const StudyPartial partial =
        AdequacyStudy::executeRange(test::stressGoldenStudyInputs(), 0, 4, {});
    ASSERT_EQ(partial.rows.size(), 4);
    for (qsizetype i = 0; i < partial.rows.size(); ++i) {
        const StudyRow& row = partial.rows[i];
        const StressRow& expected = stressRows()[static_cast<std::size_t>(i)];
        SCOPED_TRACE(testing::Message() << expected.scenario << " " << expected.policy);
        EXPECT_EQ(row.scenario, QLatin1String(expected.scenario));
        EXPECT_EQ(row.policyId, QLatin1String(expected.policy));
        EXPECT_DOUBLE_EQ(row.netLevelPremiumAt8, expected.netLevelPremium);
        EXPECT_EQ(row.inForceFraction, expected.inForce);
        ASSERT_EQ(row.fundBand.p50.size(), expected.fund.size());
        for (std::size_t y = 0; y < expected.fund.size(); ++y)
            EXPECT_DOUBLE_EQ(row.fundBand.p50[y], expected.fund[y]) << "year " << y + 1;
        ASSERT_EQ(row.targetProbability.size(), 1);
        EXPECT_EQ(row.targetProbability[0], expected.target);
        // Bit for bit: a whole number of cents divided by 100 is the double nearest the cents.
        EXPECT_EQ(row.solvedPremium.value(0), expected.premium);
        EXPECT_DOUBLE_EQ(row.probabilityBenefitPaid, expected.benefitPaid);
        EXPECT_EQ(row.earliestLapseYear, expected.earliestLapse);
        EXPECT_EQ(row.peakLapseWindow, expected.window);
    }
    EXPECT_EQ(partial.rows[0].pricingDeviation, 0.1);
    EXPECT_EQ(partial.rows[0].yearsInForce, 2);
}

// X2's curve ends after three years, so its margin cells carry the third year's margin through
// the rest of the five projection years, and its fund cells are 0 there.
TEST(StudyExecution, StressGoldenBatchSumsMatchTheStepByStepReference) {
    const StudyPartial partial =
        AdequacyStudy::executeRange(test::stressGoldenStudyInputs(), 0, 4, {});
    const Cells x1ExperienceMargin{-5965, -12847, -20610, -29238, -38699};
    const Cells x2ExperienceMargin{-198899, -492871, -877541, -877541, -877541};
    const Cells x1ChargesMargin{50873, 109929, 177073, 177073, 177073};
    const Cells x2ChargesMargin(5, 199909);
    const std::map<BatchSums::Key, BatchSums::Block> expected{
        {{0, -1},
         {1, 5, {275600, 298540, 185151, 162159, 182963},
          {-204864, -505718, -898151, -906779, -916240}}},
        {{0, 7}, {1, 5, {57600, 96780, 139078, 162159, 182963}, x1ExperienceMargin}},
        {{0, 9}, {1, 5, {218000, 201760, 46073, 0, 0}, x2ExperienceMargin}},
        {{1, -1},
         {1, 5, {42600, 26187, 21625, 0, 0}, {250782, 309838, 376982, 376982, 376982}}},
        {{1, 7}, {1, 5, {24600, 26187, 21625, 0, 0}, x1ChargesMargin}},
        {{1, 9}, {1, 5, {18000, 0, 0, 0, 0}, x2ChargesMargin}},
    };
    ASSERT_EQ(partial.sums.blocks.size(), expected.size());
    for (const auto& [key, block] : expected) {
        SCOPED_TRACE(testing::Message() << "block " << key.scenario << "|" << key.spCode);
        ASSERT_TRUE(partial.sums.blocks.count(key));
        EXPECT_EQ(partial.sums.blocks.at(key), block);
    }
}

TEST(StudyExecution, RangeIsClampedToTheStudy) {
    const StudyInputs inputs = test::goldenStudyInputs();
    EXPECT_EQ(AdequacyStudy::pairCount(inputs), 6);
    const StudyPartial all = AdequacyStudy::executeRange(inputs, -5, 1000000000000LL, {});
    EXPECT_EQ(all.first, 0);
    EXPECT_EQ(all.end, 6);
    EXPECT_EQ(all.rows.size(), 6);

    int calls = 0;
    StudyProgress progress;
    progress.onPair = [&calls](int, int, const QString&) { ++calls; };
    const StudyPartial none = AdequacyStudy::executeRange(inputs, 4, 4, progress);
    EXPECT_EQ(none.first, 4);
    EXPECT_EQ(none.end, 4);
    EXPECT_TRUE(none.rows.isEmpty());
    EXPECT_TRUE(none.sums.blocks.empty());
    EXPECT_FALSE(none.cancelled);
    EXPECT_EQ(calls, 0);

    const StudyPartial reversed = AdequacyStudy::executeRange(inputs, 5, 2, {});
    EXPECT_EQ(reversed.first, 5);
    EXPECT_EQ(reversed.end, 5);
}

// One thread, or a negative count, keeps every pair on the calling thread.
TEST(StudyExecution, ProgressNamesPolicyAndScenarioOnTheCallingThreadWithOneWorker) {
    for (const int threads : {1, -4}) {
        SCOPED_TRACE(threads);
        StudyInputs inputs = test::goldenStudyInputs();
        inputs.threads = threads;
        const auto caller = std::this_thread::get_id();
        QStringList labels;
        std::vector<int> done;
        bool elsewhere = false;
        StudyProgress progress;
        progress.onPair = [&](int finished, int total, const QString& label) {
            EXPECT_EQ(total, 4);
            done.push_back(finished);
            labels.append(label);
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
        };
        AdequacyStudy::executeRange(inputs, 1, 5, progress);
        EXPECT_FALSE(elsewhere);
        EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(
            labels,
            (QStringList{QStringLiteral("A2 \u00B7 Flat"), QStringLiteral("B1 \u00B7 Flat"),
                         QStringLiteral("A1 \u00B7 Heavy"), QStringLiteral("A2 \u00B7 Heavy")}));
    }
}

TEST(StudyExecution, ProgressCallsAreSerialisedAcrossWorkers) {
    StudyInputs inputs = test::goldenStudyInputs();
    inputs.threads = 8;
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::vector<int> done;
    StudyProgress progress;
    progress.onPair = [&](int finished, int, const QString&) {
        overlapped = overlapped || inside.fetch_add(1) != 0;
        done.push_back(finished);
        std::this_thread::yield();
        inside.fetch_sub(1);
    };
    AdequacyStudy::executeRange(inputs, 0, 6, progress);
    EXPECT_FALSE(overlapped);
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(StudyExecution, CancelBeforeTheCallAndAfterTheLastPair) {
    const StudyInputs inputs = test::goldenStudyInputs();
    std::atomic<bool> cancel{true};
    int calls = 0;
    StudyProgress progress;
    progress.cancel = &cancel;
    progress.onPair = [&](int, int, const QString&) { ++calls; };
    const StudyPartial early = AdequacyStudy::executeRange(inputs, 0, 6, progress);
    EXPECT_TRUE(early.cancelled);
    EXPECT_TRUE(early.rows.isEmpty());
    EXPECT_TRUE(early.sums.blocks.empty());
    EXPECT_EQ(calls, 0);

    cancel = false;
    progress.onPair = [&](int finished, int total, const QString&) {
        if (finished == total)
            cancel = true;
    };
    const StudyPartial late = AdequacyStudy::executeRange(inputs, 0, 6, progress);
    EXPECT_TRUE(late.cancelled);
    EXPECT_TRUE(late.rows.isEmpty());
    EXPECT_TRUE(late.sums.blocks.empty());
}

TEST(StudyExecution, FirstFailureEndsTheRangeOnAnyNumberOfThreads) {
    StudyInputs inputs = test::goldenStudyInputs();
    // Issue age 129 with two years in force is pushed past the oldest age a curve allows.
    StudyPoint old = inputs.points[2];
    old.modelPoint.ageAtEntry = 129;
    inputs.points.append(old);
    MortalityTableData& table = inputs.mortality[QStringLiteral("Flat")];
    table.rates.insert(MortalityTableData::key({}, {}, 129), std::vector<double>(10, 0.01));
    for (const int threads : {1, 4}) {
        inputs.threads = threads;
        try {
            AdequacyStudy::executeRange(inputs, 0, 8, {});
            ADD_FAILURE() << "no exception with " << threads << " threads";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "issue age must be between 0 and 130");
        }
    }
}

TEST(StudyExecution, SolvedPremiumCases) {
    struct Case {
        const char* name;
        bool solve;
        double maxPremium;
        std::vector<std::optional<double>> premiums; // A1, A2, B1 under Flat
    };
    const std::vector<Case> cases{
        {"solved", true, 100.0, {10.01, 10.01, 0.0}},
        {"not asked", false, 100.0, {std::nullopt, std::nullopt, std::nullopt}},
        // A premium of 9 leaves A1 and A2 lapsing; B1's fund keeps it in force at 0 anyway.
        {"ceiling too low", true, 9.0, {std::nullopt, std::nullopt, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudyInputs inputs = test::goldenStudyInputs();
        inputs.solvePremiums = c.solve;
        inputs.maxPremium = c.maxPremium;
        const StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, 3, {});
        for (std::size_t i = 0; i < c.premiums.size(); ++i)
            EXPECT_EQ(partial.rows[static_cast<qsizetype>(i)].solvedPremium.at(0), c.premiums[i])
                << i;
    }

    StudyInputs negative = test::goldenStudyInputs();
    negative.maxPremium = -1.0;
    try {
        AdequacyStudy::executeRange(negative, 0, 1, {});
        ADD_FAILURE() << "a negative ceiling was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "premium must be finite and non-negative");
    }
}

TEST(StudyExecution, TargetAlreadyPassedGivesNanForThatPointOnly) {
    StudyInputs inputs = test::goldenStudyInputs();
    inputs.targets = {StudyTarget{QStringLiteral("Year 2"), 0, 2}};
    const StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, 3, {});
    EXPECT_EQ(partial.rows[0].targetProbability.at(0), 1.0);
    EXPECT_TRUE(std::isnan(partial.rows[2].targetProbability.at(0)));
    EXPECT_FALSE(partial.rows[2].solvedPremium.at(0).has_value());
}

TEST(StudyExecution, RowsKeepBandsOnlyInStudiesOfAtMost200Pairs) {
    for (const int points : {100, 67}) {
        StudyInputs inputs = test::goldenStudyInputs();
        const StudyPoint point = inputs.points[0];
        inputs.points = QList<StudyPoint>(points, point);
        if (points == 67)
            inputs.scenarios.append(inputs.scenarios[0]);
        const std::int64_t pairs = AdequacyStudy::pairCount(inputs);
        const StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, pairs, {});
        for (const StudyRow& row : partial.rows)
            ASSERT_EQ(row.fundBand.p50.empty(), pairs > 200) << pairs;
        EXPECT_EQ(partial.rows.last().marginBand.p05.empty(), pairs > 200);
    }
}

// 64-bit FNV-1a over UTF-8 bytes, spelled out here so that the test does not lean on the
// hash it checks.
std::uint64_t fnv1a(const QByteArray& bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// B1's benefit probability under a scenario, drawn straight from the engine with `stream`.
double benefitPaidWithStream(const StudyInputs& inputs, const ResolvedScenario& scenario,
                             std::uint32_t stream) {
    const engine::MortalityCurve base =
        inputs.mortality.value(QStringLiteral("Flat")).curve({}, {}, 40, 7).value->advanced(2);
    const engine::MortalityCurve stressed = engine::applyTransforms(base, scenario.transforms);
    const std::size_t years = scenario.returns.years;
    const engine::MortalityCurve charges =
        engine::applyTransforms(stressed, {engine::LevelMultiplier{1.0}}).truncated(years);
    const engine::MortalityCurve experience =
        engine::applyTransforms(stressed, {engine::LevelMultiplier{0.5}}).truncated(years);
    return engine::simulateSolvency(charges, experience, scenario.returns, {2000, 30, 100},
                                    {inputs.comorbidityLogSd, 1, stream}, false, false)
        .probabilityBenefitPaid;
}

// A policy's comorbidity draws come from the stream of its product and policy number joined
// by U+001F, the hash's halves folded together: the same under every scenario, wherever the
// point stands in the list.
TEST(StudyExecution, ComorbidityStreamFollowsProductAndPolicyAlone) {
    StudyInputs inputs = test::goldenStudyInputs();
    inputs.comorbidityLogSd = 0.8;
    std::swap(inputs.points[0], inputs.points[2]); // B1 first: its stream ignores its place
    const std::uint64_t hash = fnv1a(QByteArrayLiteral("UL\x1F"
                                                       "B1"));
    const auto folded = static_cast<std::uint32_t>(hash ^ (hash >> 32));
    const auto unfolded = static_cast<std::uint32_t>(hash);
    const StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, 6, {});
    for (const qsizetype pair : {0, 3}) {
        SCOPED_TRACE(pair);
        const StudyRow& row = partial.rows[pair];
        ASSERT_EQ(row.policyId, QLatin1String("B1"));
        const ResolvedScenario& scenario = inputs.scenarios[pair / 3];
        EXPECT_EQ(row.probabilityBenefitPaid, benefitPaidWithStream(inputs, scenario, folded));
        EXPECT_NE(row.probabilityBenefitPaid, benefitPaidWithStream(inputs, scenario, unfolded));
    }
}

TEST(StudyExecution, SameRowsAndSumsOnAnyNumberOfThreads) {
    StudyInputs inputs = test::goldenStudyInputs();
    inputs.threads = 1;
    const StudyPartial single = AdequacyStudy::executeRange(inputs, 0, 6, {});
    inputs.threads = 8;
    const StudyPartial parallel = AdequacyStudy::executeRange(inputs, 0, 6, {});
    EXPECT_EQ(single.sums, parallel.sums);
    for (qsizetype i = 0; i < single.rows.size(); ++i)
        EXPECT_EQ(AdequacyStudy::rowToJson(single.rows[i], true),
                  AdequacyStudy::rowToJson(parallel.rows[i], true));
}

} // namespace
} // namespace kivo::analysis
