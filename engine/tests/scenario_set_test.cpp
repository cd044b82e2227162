/*
 * Exercises ScenarioSet from construction through bootstrap and shocks to the two means. Returns
 * lie in one flat vector, trial after trial, so year y (from 0) of trial t is at t * years + y,
 * and many checks index it directly. Refused input is matched on the exact message, which also
 * fixes the order in which the checks run. Bootstrap draws are recomputed from Philox4x32, so the
 * counter layout is part of what is tested.
 */
#include "engine/scenario_set.h"

#include "engine/philox.h"
#include "engine/tests/support/expect_message.h"
#include "engine/tests/support/special_values.h"

#include <cmath>
#include <limits>
#include <stdexcept>

using kivo::engine::Philox4x32;
using kivo::engine::ScenarioSet;
using kivo::engine::testing::expectThrowWithMessage;
using kivo::engine::testing::kNan;

namespace {

// The seven values are distinct, so an equal return proves that the same index was drawn.
const std::vector<double> kHistory{0.08, -0.12, 0.15, 0.03, 0.21, -0.04, 0.06};

TEST(ScenarioSet, ConstructorFillsZeros) {
    const ScenarioSet set(3, 4);
    EXPECT_EQ(set.trials, 3u);
    EXPECT_EQ(set.years, 4u);
    EXPECT_EQ(set.returns, std::vector<double>(12, 0.0));
}

TEST(ScenarioSet, FromTrials) {
    using Trials = std::vector<std::vector<double>>;
    struct Failure {
        Trials trials;
        const char* message;
    };
    // The bound is exclusive: -1, a loss of exactly 100%, is refused too. In the last row trial 1
    // has the wrong length and trial 2 a bad value; the length is reported because trial 1 comes
    // first.
    const Failure failures[] = {
        {{{0.1, 0.2}, {0.3}}, "all trials must have the same number of years"},
        {{{-1}}, "returns must be finite and greater than -100%"},
        {{{0.1, kNan}}, "returns must be finite and greater than -100%"},
        // The first offending trial decides the message.
        {{{0.1, -2}, {0.3}}, "returns must be finite and greater than -100%"},
        {{{0.1, 0.2}, {0.3}, {-5, 0}}, "all trials must have the same number of years"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.message);
        expectThrowWithMessage<std::invalid_argument>([&] { ScenarioSet::fromTrials(f.trials); },
                                                      f.message);
    }

    const ScenarioSet empty = ScenarioSet::fromTrials({});
    EXPECT_EQ(empty, ScenarioSet());
    // Trials without years keep their count although returns is empty, so the count cannot be
    // worked out from the size of returns.
    const ScenarioSet noYears = ScenarioSet::fromTrials({{}, {}});
    EXPECT_EQ(noYears.trials, 2u);
    EXPECT_EQ(noYears.years, 0u);
    const ScenarioSet set = ScenarioSet::fromTrials({{0.1, 0.2}, {0.3, -0.5}});
    EXPECT_EQ(set.returns, (std::vector<double>{0.1, 0.2, 0.3, -0.5}));
    EXPECT_EQ(std::vector<double>(set.row(1).begin(), set.row(1).end()),
              (std::vector<double>{0.3, -0.5}));
}

TEST(ScenarioSet, BootstrapRefusesEmptyHistoryAndBadSpread) {
    // An empty history is refused even when no trial and no year is asked for, so nothing would be
    // drawn from it.
    expectThrowWithMessage<std::invalid_argument>(
        [] { ScenarioSet::bootstrap({}, 0, 0, 1, 0.0, 0); }, "bootstrap history is empty");
    expectThrowWithMessage<std::invalid_argument>(
        [] { ScenarioSet::bootstrap(kHistory, 2, 2, 1, kNan, 0); }, "fee spread must be finite");
}

TEST(ScenarioSet, BootstrapOfOneValueSubtractsTheSpread) {
    const std::vector<double> history{0.07};
    const ScenarioSet set = ScenarioSet::bootstrap(history, 3, 5, 42, 0.01, 0);
    // One value leaves index 0 as the only possible draw. The expected value is written as a
    // subtraction to get the same rounding as the code; a literal 0.06 could differ in the last
    // bit.
    EXPECT_EQ(set.returns, std::vector<double>(15, 0.07 - 0.01));
}

TEST(ScenarioSet, BootstrapDrawsByTrialAndYearCounters) {
    const std::uint64_t seed = 0x0123456789ABCDEFull;
    const ScenarioSet set = ScenarioSet::bootstrap(kHistory, 4, 6, seed, 0.0, 0);
    for (std::size_t t = 0; t < set.trials; ++t) {
        for (std::size_t y = 0; y < set.years; ++y) {
            // Trial and year are the first two counter words and the seed is the key, low half
            // first. Each return thus depends only on its own position and the seed, not on the
            // order of the draws.
            const double u = Philox4x32::uniform(Philox4x32::generate(
                {static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(y), 0, 0},
                {0x89ABCDEFu, 0x01234567u}));
            // u is below 1, so the index stays in 0 to 6. For example u = 0.5 gives 3.5, index 3,
            // and the return 0.03.
            const auto index = static_cast<std::size_t>(std::floor(u * kHistory.size()));
            EXPECT_EQ(set.returns[t * set.years + y], kHistory[index]);
        }
    }
}

TEST(ScenarioSet, BootstrapTrialsDoNotDependOnTheirCount) {
    const ScenarioSet ten = ScenarioSet::bootstrap(kHistory, 10, 8, 7, 0.005, 0);
    const ScenarioSet twenty = ScenarioSet::bootstrap(kHistory, 20, 8, 7, 0.005, 0);
    // The last argument is the number of the first trial: ten trials from 10 on must equal trials
    // 10 to 19 of the longer run. With 8 years per trial the second half starts at value 80.
    const ScenarioSet secondTen = ScenarioSet::bootstrap(kHistory, 10, 8, 7, 0.005, 10);
    const auto middle = twenty.returns.begin() + 80;
    EXPECT_EQ(ten.returns, std::vector<double>(twenty.returns.begin(), middle));
    EXPECT_EQ(secondTen.returns, std::vector<double>(middle, twenty.returns.end()));
    // Without this check, draws that ignored the trial number would pass the two comparisons
    // above.
    EXPECT_NE(ten.returns, secondTen.returns);
}

TEST(ScenarioSet, ApplyShock) {
    ScenarioSet set = ScenarioSet::fromTrials({{0.1, 0.2}, {0.0, 0.5}});
    const ScenarioSet before = set;
    struct Failure {
        int year;
        double shock;
        const char* message;
    };
    // Years count from 1, so 0 and 3 both fall outside a set of two years. The last row has two
    // faults and shows that the year is checked before the shock.
    const Failure failures[] = {
        {0, 0.1, "shock year outside the projection"},
        {3, 0.1, "shock year outside the projection"},
        {1, -1.0, "shock must be finite and greater than -100%"},
        {1, kNan, "shock must be finite and greater than -100%"},
        {3, kNan, "shock year outside the projection"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.message);
        expectThrowWithMessage<std::invalid_argument>([&] { set.applyShock(f.year, f.shock); },
                                                      f.message);
        // A refused shock must leave the set as it was, so the checks have to come before the
        // first write.
        EXPECT_EQ(set, before);
    }

    set.applyShock(1, -0.3);
    const double growth = 1.0 + -0.3;
    // A shock compounds with the return: 1.1 x 0.7 - 1 = -0.23. Year 1 is the first value of each
    // trial, so indices 0 and 2 change while 1 and 3 stay.
    EXPECT_EQ(set.returns[0], std::fma(1.0 + 0.1, growth, -1.0));
    EXPECT_DOUBLE_EQ(set.returns[0], -0.23);
    EXPECT_EQ(set.returns[1], 0.2);
    EXPECT_EQ(set.returns[2], growth - 1.0);
    EXPECT_EQ(set.returns[3], 0.5);

    ScenarioSet noTrials(0, 3);
    // Year 2 is valid because the set still has three years, but there is no return to change.
    noTrials.applyShock(2, 0.5);
    EXPECT_TRUE(noTrials.returns.empty());
}

// Known answers of exact arithmetic on the doubles involved. The shock is one fused multiply-add:
// 1.1 x (1 + shock) rounded first to a double is 1 for a shock of 1 / 1.1 - 1, and the residue
// of the exact product is lost.
TEST(ScenarioSet, ShockIsOneFusedMultiplyAddBitForBit) {
    const struct {
        double r;
        double shock;
        double expected;
    } cases[] = {
        {0.1, -0x1.745d1745d1748p-4, 0x1.b586fb586fb58p-55}, // a separate product gives 0
        {0.1, 0.25, 0x1.8000000000002p-2},                    // a separate product gives 0.375
        {0.1, -0.3, -0x1.d70a3d70a3d70p-3},
    };
    for (const auto& c : cases) {
        ScenarioSet set(1, 1);
        set.returns[0] = c.r;
        set.applyShock(1, c.shock);
        EXPECT_EQ(set.returns[0], c.expected) << c.shock;
    }
}

// The geometric mean sums log1p of the returns: log(1 + r) of a small return has lost most of
// its digits in 1 + r (the mean of 1e-10 and 3e-10 would come out near 2.0000002e-10).
TEST(ScenarioSet, GeometricMeanKeepsTheDigitsOfSmallReturns) {
    const ScenarioSet set = ScenarioSet::fromTrials({{1e-10, 3e-10}});
    // sqrt(1.0000000001 x 1.0000000003) - 1, to 20 digits.
    EXPECT_NEAR(set.geometricMean(), 1.99999999995000000083e-10, 1e-24);
}

TEST(ScenarioSet, Means) {
    const ScenarioSet set = ScenarioSet::fromTrials({{0.1}, {-0.1}});
    EXPECT_EQ(set.arithmeticMean(), 0.0);
    // The growth factors are 1.1 and 0.9, with product 0.99, so the geometric mean is slightly
    // negative although the arithmetic mean is 0.
    EXPECT_NEAR(set.geometricMean(), std::sqrt(0.99) - 1.0, 1e-16);
    // An empty set reports 0 for both means instead of the NaN of 0 / 0.
    EXPECT_EQ(ScenarioSet().arithmeticMean(), 0.0);
    EXPECT_EQ(ScenarioSet().geometricMean(), 0.0);
}

} // namespace
