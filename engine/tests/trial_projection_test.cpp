/*
 * Tests the account projection against hand-worked paths, against a single step with known
 * rounding, and against the reference recursion over many trials. The horizon cases run through
 * the engine and the reference alike, so the reference is itself held to fixed answers. Results
 * are compared exactly, without tolerances, so a change in the rounding or the order of operations
 * can fail a test.
 */
#include "engine/trial_projection.h"

#include "engine/tests/support/expect_message.h"
#include "engine/tests/support/reference_engine.h"
#include "engine/tests/support/special_values.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

using namespace kivo::engine;
using kivo::engine::testing::bitsOf;
using kivo::engine::testing::expectThrowWithMessage;
using kivo::engine::testing::kInf;
using kivo::engine::testing::kNan;
using kivo::engine::testing::referenceHorizon;
using kivo::engine::testing::referenceProjection;

namespace {

// Rows with several bad fields pin the order of the checks: {NaN, -1, -1} must name the face
// amount and {1000, inf, -1} the premium.
TEST(PolicyTerms, ChecksFieldsInOrder) {
    struct Case {
        PolicyTerms terms;
        const char* message;
    };
    const Case cases[] = {
        {{-1, 10, 0}, "face amount must be finite and non-negative"},
        {{kNan, -1, -1}, "face amount must be finite and non-negative"},
        {{1000, -1, 0}, "premium must be finite and non-negative"},
        {{1000, kInf, -1}, "premium must be finite and non-negative"},
        {{1000, 10, -0.01}, "initial account value must be finite and non-negative"},
        {{1000, 10, kNan}, "initial account value must be finite and non-negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectThrowWithMessage<std::invalid_argument>([&] { checkPolicyTerms(c.terms); },
                                                      c.message);
        // The curve and the returns are valid here, so the terms are the only reason for
        // projectTrial to throw, and its message must be the one checkPolicyTerms gives.
        const std::vector<double> returns{0.0};
        expectThrowWithMessage<std::invalid_argument>(
            [&] { projectTrial(MortalityCurve(40, {0.1}), returns, c.terms); }, c.message);
    }
    // -0.0 < 0.0 is false, so negative zeros count as non-negative and must be accepted.
    EXPECT_NO_THROW(checkPolicyTerms({-0.0, -0.0, -0.0}));
}

TEST(TrialProjection, Horizon) {
    struct Case {
        std::vector<double> q;
        std::size_t years;
        std::size_t expected;
    };
    // The cut is the index of the first certain death: {0.01, 1.0, 0.01} gives 1, and a curve that
    // starts with 1.0 gives 0. In the last row the rate of 1.0 lies beyond the two years asked
    // for, so the years decide.
    const Case cases[] = {
        {{0.01, 1.0, 0.01}, 5, 1}, {{1.0, 0.5}, 5, 0}, {{0.1, 0.2, 0.3}, 2, 2},
        {{0.1, 0.2}, 5, 2},        {{}, 5, 0},         {{0.1, 0.2, 1.0}, 2, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(projectionHorizon(MortalityCurve(40, c.q), c.years), c.expected);
        EXPECT_EQ(referenceHorizon(MortalityCurve(40, c.q), c.years), c.expected);
    }
}

TEST(TrialProjection, GoldenPaths) {
    struct Case {
        const char* name;
        std::vector<double> q;
        std::vector<double> returns;
        PolicyTerms terms;
        std::vector<double> accountValues;
        int lapseYear;
    };
    // Rates and returns are multiples of one half and the amounts are whole numbers, so each step
    // is exact in binary and the expected values can be compared with ==.
    const Case cases[] = {
        // ((30 + 10) x 1.5 - 0.5 x 100) / 0.5 = 20, then ((20 + 10) x 2 - 50) / 0.5 = 20.
        {"stays in force", {0.5, 0.5}, {0.5, 1.0}, {100, 10, 30}, {20, 20}, 0},
        // The third year gives (30 x 1 - 50) / 0.5 = -40: stored, then the trial stops.
        {"lapses in year 3",
         {0.5, 0.5, 0.5, 0.5},
         {0.5, 1.0, 0.0, 1.0},
         {100, 10, 30},
         {20, 20, -40},
         3},
        {"no premium, no account, q > 0", {0.5}, {0.0}, {1000, 0, 0}, {-1000}, 1},
        {"exactly zero lapses too", {0.0, 0.0}, {0.0, 0.0}, {1000, 0, 0}, {0}, 1},
        {"no mortality grows the account", {0.0, 0.0}, {1.0, 0.5}, {1000, 10, 0}, {20, 45}, 0},
        {"horizon cut by certain death", {0.5, 1.0, 0.5}, {0, 0, 0, 0, 0}, {100, 0, 100}, {100}, 0},
        {"horizon cut by the returns", {0.5, 0.5, 0.5}, {1.0}, {100, 0, 100}, {300}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrialProjection projection =
            projectTrial(MortalityCurve(40, c.q), c.returns, c.terms);
        EXPECT_EQ(projection.accountValues, c.accountValues);
        // A lapse year of 0 beside a path shorter than the returns means that the horizon ended
        // the trial: the certain-death row has five returns but one value.
        EXPECT_EQ(projection.lapseYear, c.lapseYear);
    }
}

TEST(TrialProjection, NaNAccountLapses) {
    const std::vector<double> returns{kInf};
    // (0 + 0) x inf is NaN; a NaN account is not greater than 0.
    const TrialProjection projection = projectTrial(MortalityCurve(40, {0.1}), returns, {0, 0, 0});
    // A lapse test written as account <= 0 would be false for NaN and leave the lapse year at 0.
    EXPECT_EQ(projection.lapseYear, 1);
    EXPECT_TRUE(std::isnan(projection.accountValues[0]));
}

TEST(TrialProjection, CostOfInsuranceIsOneFusedMultiplyAdd) {
    // Values where the fused and the separately rounded forms differ in the last bit.
    const double q = 0.015;
    const double face = 100000.0 / 7.0;
    const double grown = (1000.0 + 100.0) * (1.0 + 0.07);
    const double fused = std::fma(-q, face, grown) / (1.0 - q);
    // Guards the inputs: if both forms gave the same double here, the comparison below would pass
    // whichever form the engine used.
    ASSERT_NE(fused, (grown - q * face) / (1.0 - q));
    const std::vector<double> returns{0.07};
    EXPECT_EQ(projectTrial(MortalityCurve(40, {q}), returns, {face, 100.0, 1000.0}).accountValues,
              std::vector<double>{fused});
}

TEST(TrialProjection, EqualsTheRecursionOverManyTrials) {
    // Returns drawn from a history that also holds the values no check keeps out of a bootstrap.
    const std::vector<double> history{0.09, -0.2, 0.31, 0.07, 0.15, -0.06, 0.11, 0.04,
                                      0.18, 0.02, kInf, -1.0, kNan, -3.0,  0.12};
    std::vector<double> q(15);
    // The rates climb from 0.001 to about 0.0047 at k = 14. All stay below 1, so certain death
    // never cuts the horizon.
    for (std::size_t k = 0; k < q.size(); ++k)
        q[k] = std::min(0.001 * std::exp(0.11 * static_cast<double>(k)), 0.9);
    const MortalityCurve curve(50, q);
    const ScenarioSet set = ScenarioSet::bootstrap(history, 200, 12, 17, 0.003, 0);
    const PolicyTerms terms{100000.0 / 3.0, 1234.5, 777.7};
    int lapsed = 0;
    for (std::size_t t = 0; t < set.trials; ++t) {
        SCOPED_TRACE(t);
        const TrialProjection projection = projectTrial(curve, set.row(t), terms);
        const TrialProjection expected = referenceProjection(curve, set.row(t), terms);
        EXPECT_EQ(projection.lapseYear, expected.lapseYear);
        // Compared as bits, so that a NaN of the lapse year matches too.
        EXPECT_EQ(bitsOf(projection.accountValues), bitsOf(expected.accountValues));
        lapsed += expected.lapseYear > 0 ? 1 : 0;
    }
    // Both outcomes must occur, or the comparison above would have covered only lapsing trials or
    // only surviving ones.
    EXPECT_GT(lapsed, 0);
    EXPECT_LT(lapsed, 200);
}

} // namespace
