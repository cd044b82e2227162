/*
 * Checks the curve of yearly mortality rates: what its constructor refuses, the statistics derived
 * from the rates, and the shorter curves cut from it. Rates are indexed from 0 in the vector but
 * reported as policy years from 1. The expected values compare exactly, mostly on rates whose
 * products have no rounding.
 */
#include "engine/mortality_curve.h"

#include "engine/tests/support/expect_message.h"
#include "engine/tests/support/special_values.h"

#include <cmath>
#include <limits>
#include <stdexcept>

using kivo::engine::MortalityCurve;
using kivo::engine::testing::expectThrowWithMessage;
using kivo::engine::testing::kInf;
using kivo::engine::testing::kNan;

namespace {

TEST(MortalityCurve, RefusesBadIssueAgesAndRates) {
    struct Case {
        int issueAge;
        std::vector<double> q;
        const char* message;
    };
    // The age is checked before the rates, as 131 with a rate of 2.0 shows, and the first bad rate
    // is the one reported: -0.25 in year 1 hides 2.0 in year 2.
    const Case cases[] = {
        {131, {}, "issue age must be between 0 and 130"},
        {-1, {}, "issue age must be between 0 and 130"},
        {131, {2.0}, "issue age must be between 0 and 130"},
        {40, {0.01, 1.5}, "mortality rate in policy year 2 is outside [0, 1]: 1.500000"},
        {40, {-0.25, 2.0}, "mortality rate in policy year 1 is outside [0, 1]: -0.250000"},
        {40, {0.1, 0.2, kNan}, "mortality rate in policy year 3 is outside [0, 1]: nan"},
        // The NaN of 0/0 has its sign bit set on x86-64; the message says "nan" all the same.
        {40, {std::copysign(kNan, -1.0)}, "mortality rate in policy year 1 is outside [0, 1]: nan"},
        {40, {-kInf}, "mortality rate in policy year 1 is outside [0, 1]: -inf"},
        {40, {kInf}, "mortality rate in policy year 1 is outside [0, 1]: inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectThrowWithMessage<std::invalid_argument>([&] { MortalityCurve(c.issueAge, c.q); },
                                                      c.message);
    }
}

TEST(MortalityCurve, AcceptsBoundaryValues) {
    EXPECT_TRUE(MortalityCurve(130, {}).q().empty());
    // Both ends of [0, 1] are valid, and -0.0 passes because it compares equal to 0.
    EXPECT_EQ(MortalityCurve(0, {-0.0, 0.0, 1.0}).q().size(), 3u);
}

TEST(MortalityCurve, FromPerThousandDividesByOneThousand) {
    const MortalityCurve curve = MortalityCurve::fromPerThousand(40, {1, 2});
    EXPECT_EQ(curve.issueAge(), 40);
    EXPECT_EQ(curve.q(), (std::vector<double>{0.001, 0.002}));
    // The range check sees the rate after the division, so the message shows 1.5 and not 1500.
    expectThrowWithMessage<std::invalid_argument>(
        [] { MortalityCurve::fromPerThousand(40, {1500}); },
        "mortality rate in policy year 1 is outside [0, 1]: 1.500000");
}

TEST(MortalityCurve, SurvivalStatisticsOfTwoHalves) {
    const MortalityCurve curve(50, {0.5, 0.5});
    // Survivorship starts at 1 and has one entry more than the rates. Deaths are the survivors at
    // the start of a year times its rate: 1 x 0.5, then 0.5 x 0.5. The expectancy sums the
    // survivors after the start, 0.5 + 0.25, and the median is year 1 because survival of exactly
    // 0.5 is enough.
    EXPECT_EQ(curve.survivorship(), (std::vector<double>{1, 0.5, 0.25}));
    EXPECT_EQ(curve.deathDistribution(), (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(curve.curtateLifeExpectancy(), 0.75);
    EXPECT_EQ(curve.medianDeathPolicyYear(), 1);
}

TEST(MortalityCurve, MedianDeathYearNeedsSurvivalAtOrBelowHalf) {
    EXPECT_FALSE(MortalityCurve(50, {0.1}).medianDeathPolicyYear().has_value());
    EXPECT_FALSE(MortalityCurve(50, {}).medianDeathPolicyYear().has_value());
    // Survival runs 0.75, 0.5625, 0.421875, so year 3 is the first at or below one half.
    EXPECT_EQ(MortalityCurve(50, {0.25, 0.25, 0.25}).medianDeathPolicyYear(), 3);
    EXPECT_EQ(MortalityCurve(50, {}).curtateLifeExpectancy(), 0.0);
    EXPECT_EQ(MortalityCurve(50, {}).survivorship(), (std::vector<double>{1}));
}

TEST(MortalityCurve, TruncatedAndAdvanced) {
    const MortalityCurve curve(40, {0.1, 0.2, 0.3});
    // Advancing past the end stops at the three years the curve has, so the age becomes 43 and not
    // 45.
    EXPECT_EQ(curve.advanced(5), MortalityCurve(43, {}));
    EXPECT_EQ(curve.advanced(1), MortalityCurve(41, {0.2, 0.3}));
    EXPECT_EQ(curve.truncated(0), MortalityCurve(40, {}));
    EXPECT_EQ(curve.truncated(2), MortalityCurve(40, {0.1, 0.2}));
    EXPECT_EQ(curve.truncated(9), curve);
    expectThrowWithMessage<std::invalid_argument>(
        [] {
            // The advanced curve would start at age 131, above the limit.
            MortalityCurve(129, {0.1, 0.2}).advanced(2);
        },
        "issue age must be between 0 and 130");
}

} // namespace
