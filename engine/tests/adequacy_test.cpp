/*
 * Checks how lapse years become adequacy figures, and that the simulation and the in-force count
 * agree with a plain reference. The first tests feed AdequacyResult small hand-written inputs and
 * check its counts, probabilities and windows. The later ones pair a ScenarioSet with a
 * MortalityCurve and compare simulateAdequacy and countInForce with their reference counterparts.
 * Whole results are compared for equality, with no tolerance for differences between thread
 * counts.
 */
#include "engine/adequacy.h"

#include "engine/tests/support/expect_message.h"
#include "engine/tests/support/reference_engine.h"
#include "engine/tests/support/special_values.h"
#include "engine/trial_projection.h"

#include <limits>
#include <stdexcept>

using namespace kivo::engine;
using kivo::engine::testing::expectThrowWithMessage;
using kivo::engine::testing::kInf;
using kivo::engine::testing::kNan;
using kivo::engine::testing::referenceAdequacy;
using kivo::engine::testing::referenceCountInForce;

namespace {

// A bootstrapped set whose trials lapse over many different years under kTerms, with a trial
// count that is not a multiple of any lane or thread width.
const std::vector<double> kHistory{0.12, -0.25, 0.07, 0.31, -0.08, 0.02, -0.4, 0.18};
// In order: face amount, annual premium and initial account value.
constexpr PolicyTerms kTerms{100000, 1500, 2000};

// Rates climb by 0.0015 a year from 0.002, so year 40 has 0.0605 and year 60 has 0.0905. No length
// used here reaches a rate of 1, which would end the projection early (see EdgeShapes).
MortalityCurve rampCurve(std::size_t years) {
    std::vector<double> q(years);
    for (std::size_t k = 0; k < years; ++k)
        q[k] = 0.002 + 0.0015 * static_cast<double>(k);
    return MortalityCurve(45, q);
}

TEST(AdequacyResult, CountsFromLapseYears) {
    // A lapse year of 0 means the trial never lapsed; the others are 1-based. Two lapses in year 3
    // and one in year 5 take the ten trials to 8 and then 7, and a year's in-force count already
    // excludes that year's lapses.
    const AdequacyResult result = AdequacyResult::fromLapseYears(5, {0, 3, 3, 5, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(result.trials, 10u);
    EXPECT_EQ(result.lapses, (std::vector<int>{0, 0, 2, 0, 1}));
    EXPECT_EQ(result.inForce, (std::vector<int>{10, 10, 8, 8, 7}));
    EXPECT_EQ(result.firstLapseYear, 3);
    EXPECT_EQ(result.probabilityInForce(3), 0.8);
    EXPECT_EQ(result.probabilityInForce(5), 0.7);
}

TEST(AdequacyResult, ProbabilityInForceOutsideTheProjection) {
    const AdequacyResult result = AdequacyResult::fromLapseYears(3, {0, 2});
    const AdequacyResult noTrials = AdequacyResult::fromLapseYears(3, {});
    // Valid years run from 1 to 3, so 0, 4 and -1 fall outside. With no trials even year 1 is
    // refused, as there is no count to divide by.
    const std::pair<const AdequacyResult*, int> cases[] = {
        {&result, 0}, {&result, 4}, {&result, -1}, {&noTrials, 1}};
    for (const auto& c : cases) {
        expectThrowWithMessage<std::out_of_range>([&c] { c.first->probabilityInForce(c.second); },
                                                  "policy year outside the projection");
    }
}

TEST(AdequacyResult, PeakLapseWindow) {
    struct Case {
        std::vector<int> lapses;
        int years;
        std::pair<int, int> expected;
    };
    // The window with the most lapses wins, given as its first and last 1-based year, and the
    // earliest wins a tie: in the first case years 3-7 and 4-8 both hold 4 lapses, and 3-7 is
    // expected. A window of zero years, or one longer than the lapses listed, gives {0, 0}, as
    // does a projection without lapses.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 1, 3, 0}, 5, {3, 7}},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 5, {0, 0}},
        {{1, 2, 3}, 5, {0, 0}},
        {{1, 2, 3}, 0, {0, 0}},
        {{}, 1, {0, 0}},
        {{1, 2, 3}, 3, {1, 3}},
        {{4, 0, 0, 1, 3}, 2, {1, 2}},
        {{1, 0, 0, 3, 2}, 2, {4, 5}},
    };
    for (const Case& c : cases) {
        AdequacyResult result;
        result.trials = 10;
        result.lapses = c.lapses;
        EXPECT_EQ(result.peakLapseWindow(c.years), c.expected);
    }
}

TEST(AdequacyResult, ProbabilityBenefitPaid) {
    AdequacyResult result = AdequacyResult::fromLapseYears(2, {0, 0, 0, 2});
    // Deaths {0.5, 0.25} x in force {4, 3} / 4 = 0.5 + 0.1875.
    EXPECT_EQ(result.probabilityBenefitPaid(MortalityCurve(40, {0.5, 0.5, 0.5})), 0.6875);
    // The sum covers only years that both curve and result have: the three rates above count for
    // two years, and the one rate here gives 0.5 x 4 / 4. A result without trials yields 0.
    EXPECT_EQ(result.probabilityBenefitPaid(MortalityCurve(40, {0.5})), 0.5);
    EXPECT_EQ(AdequacyResult().probabilityBenefitPaid(MortalityCurve(40, {0.5})), 0.0);
}

TEST(SimulateAdequacy, MatchesTrialByTrialProjection) {
    const MortalityCurve curve = rampCurve(40);
    const ScenarioSet set = ScenarioSet::bootstrap(kHistory, 1013, 40, 99, 0.01, 0);
    const AdequacyResult reference = referenceAdequacy(curve, set, kTerms);
    // The set must exercise lapses spread over the years, and trials that never lapse.
    ASSERT_GT(reference.firstLapseYear, 0);
    ASSERT_GT(reference.inForce.back(), 0);
    ASSERT_LT(reference.inForce.back(), 1013);
    EXPECT_EQ(simulateAdequacy(curve, set, kTerms, 1), reference);
}

TEST(SimulateAdequacy, SameBitsOnEveryThreadCount) {
    const MortalityCurve curve = rampCurve(60);
    const ScenarioSet set = ScenarioSet::bootstrap(kHistory, 2001, 50, 5, 0.0, 0);
    const AdequacyResult single = simulateAdequacy(curve, set, kTerms, 1);
    EXPECT_EQ(single, referenceAdequacy(curve, set, kTerms));
    // The single-threaded result is tied to the reference first, so the other thread counts need
    // comparing only with it. The list includes 0 and 5000, more threads than the 2001 trials, and
    // both must give the same result.
    for (const unsigned threads : {2u, 3u, 4u, 8u, 0u, 5000u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(simulateAdequacy(curve, set, kTerms, threads), single);
        EXPECT_EQ(countInForce(curve, set, kTerms, 17, threads),
                  countInForce(curve, set, kTerms, 17, 1));
    }
}

TEST(SimulateAdequacy, UncheckedHistoryValuesLapseAsOneTrialAlone) {
    // Bootstrap histories are not checked: infinite, NaN and below -100% returns reach the
    // kernels, which must still lapse each trial exactly where its own recursion does.
    const std::vector<double> history{0.1,  -0.05, 0.2,  0.03,  0.15, 0.08, 0.12,  0.06,  0.25,
                                      0.04, kInf,  kNan, -kInf, -1.0, -1.5, 1e308, -0.02, 0.11};
    const MortalityCurve curve = rampCurve(12);
    const ScenarioSet set = ScenarioSet::bootstrap(history, 555, 12, 21, 0.0, 0);
    const AdequacyResult reference = referenceAdequacy(curve, set, kTerms);
    ASSERT_GT(reference.inForce.back(), 0);
    ASSERT_LT(reference.inForce.back(), 555);
    for (const unsigned threads : {1u, 3u})
        EXPECT_EQ(simulateAdequacy(curve, set, kTerms, threads), reference);
    for (const int year : {1, 2, 7, 12})
        EXPECT_EQ(countInForce(curve, set, kTerms, year, 1),
                  referenceCountInForce(curve, set, kTerms, year));
}

TEST(SimulateAdequacy, EdgeShapes) {
    const MortalityCurve curve(40, {0.01, 1.0, 0.01});
    // The rate of 1.0 in year 2 ends the projection after year 1, so the result has one entry
    // though the set covers five years.
    const AdequacyResult cut = simulateAdequacy(curve, ScenarioSet(3, 5), {0, 1, 1}, 1);
    EXPECT_EQ(cut.inForce, std::vector<int>{3});
    const AdequacyResult noYears =
        simulateAdequacy(MortalityCurve(40, {}), ScenarioSet(4, 5), kTerms, 2);
    EXPECT_EQ(noYears.trials, 4u);
    EXPECT_TRUE(noYears.inForce.empty());
    EXPECT_EQ(noYears.firstLapseYear, 0);
    // Without trials the projected years remain, each with a count of zero.
    const AdequacyResult noTrials = simulateAdequacy(rampCurve(3), ScenarioSet(0, 3), kTerms, 4);
    EXPECT_EQ(noTrials.inForce, (std::vector<int>{0, 0, 0}));
    expectThrowWithMessage<std::invalid_argument>(
        [&] {
            simulateAdequacy(curve, ScenarioSet(1, 1), {0, -1, 0}, 1);
        },
        "premium must be finite and non-negative");
}

TEST(CountInForce, CountsTrialsWithoutLapseUpToTheYear) {
    const MortalityCurve curve = rampCurve(30);
    const ScenarioSet set = ScenarioSet::bootstrap(kHistory, 301, 30, 11, 0.0, 0);
    const AdequacyResult adequacy = simulateAdequacy(curve, set, kTerms, 1);
    for (int year = 1; year <= 30; ++year) {
        SCOPED_TRACE(year);
        const unsigned expected = referenceCountInForce(curve, set, kTerms, year);
        EXPECT_EQ(countInForce(curve, set, kTerms, year, 1), expected);
        EXPECT_EQ(countInForce(curve, set, kTerms, year, 4), expected);
        EXPECT_EQ(static_cast<unsigned>(adequacy.inForce[year - 1]), expected);
    }
}

TEST(CountInForce, RefusesBadArgumentsAfterTheTerms) {
    const MortalityCurve curve(40, {0.01, 0.01, 1.0});
    const ScenarioSet set(2, 5);
    struct Case {
        PolicyTerms terms;
        int policyYear;
        const char* message;
    };
    // The first case breaks both the premium and the year, and the premium message must win, which
    // fixes the order of the checks. Year 3 is refused because its rate of 1.0 leaves only two
    // projected years.
    const Case cases[] = {
        {{0, -1, 0}, 0, "premium must be finite and non-negative"},
        {kTerms, 0, "policy year is 1-based"},
        {kTerms, -3, "policy year is 1-based"},
        {kTerms, 3, "policy year is beyond the projection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectThrowWithMessage<std::invalid_argument>(
            [&] { countInForce(curve, set, c.terms, c.policyYear, 1); }, c.message);
    }
    // Year 2, the last before the rate of 1.0, is still accepted.
    EXPECT_EQ(countInForce(curve, set, {0, 10, 100}, 2, 1), 2u);
}

} // namespace
