/*
 * Tests the whole-life price through its refusals, through small curves worked by hand and through
 * a long curve whose sums are rebuilt step by step. Prices are compared exactly, so the order of
 * operations and the places where rounding happens are part of what is tested.
 */
#include "engine/whole_life_price.h"

#include "engine/tests/support/expect_message.h"
#include "engine/tests/support/special_values.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

using namespace kivo::engine;
using kivo::engine::testing::expectThrowWithMessage;
using kivo::engine::testing::kInf;
using kivo::engine::testing::kNan;

namespace {

TEST(WholeLifePrice, RefusesBadArguments) {
    struct Case {
        std::vector<double> q;
        double interest;
        double face;
        const char* message;
    };
    // An interest of exactly -1 is refused because 1 + interest is the divisor of the discount
    // factor. The last row breaks all three arguments and must report the interest, which is
    // checked first.
    const Case cases[] = {
        {{0.1}, -1.0, 1000, "interest must be finite and greater than -100%"},
        {{0.1}, kNan, 1000, "interest must be finite and greater than -100%"},
        {{0.1}, kInf, 1000, "interest must be finite and greater than -100%"},
        {{0.1}, 0.08, -1.0, "face amount must be finite and non-negative"},
        {{0.1}, 0.08, kInf, "face amount must be finite and non-negative"},
        {{}, 0.08, 1000, "mortality curve is empty"},
        {{}, -2.0, -1.0, "interest must be finite and greater than -100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectThrowWithMessage<std::invalid_argument>(
            [&] { priceWholeLife(MortalityCurve(40, c.q), c.interest, c.face); }, c.message);
    }
}

TEST(WholeLifePrice, GoldenValues) {
    struct Case {
        const char* name;
        std::vector<double> q;
        double interest;
        double face;
        WholeLifePrice expected;
    };
    // In the last row the benefit is 100 x 0.375 = 37.5 and the premium 37.5 / 1.25 = 30. The
    // negative zero row shows only that the face amount is accepted: == treats -0.0 and 0.0 as
    // equal, so the sign of the result is not tested.
    const Case cases[] = {
        {"certain death in year 1", {1.0}, 0.0, 1000, {1000, 1, 1000}},
        {"zero face still has the annuity", {0.5, 1.0}, 0.0, 0.0, {0, 1.5, 0}},
        {"negative zero face passes", {1.0}, 0.0, -0.0, {-0.0, 1, -0.0}},
        // v = 0.5: a = 1 + 0.5 x 0.5 = 1.25; A = 0.5 x 0.5 + 0.25 x 0.5 x 1 = 0.375.
        {"two years at 100% interest", {0.5, 1.0}, 1.0, 100, {37.5, 1.25, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(priceWholeLife(MortalityCurve(40, c.q), c.interest, c.face), c.expected);
    }
}

TEST(WholeLifePrice, CurveWithoutDeathsHasNoBenefit) {
    // Without deaths or interest each year adds 1 to the annuity, giving 3. Nothing is paid to
    // those who outlive the curve, so the benefit stays 0.
    const WholeLifePrice price = priceWholeLife(MortalityCurve(40, {0.0, 0.0, 0.0}), 0.0, 1000);
    EXPECT_EQ(price.benefitPresentValue, 0.0);
    EXPECT_EQ(price.annuityDue, 3.0);
    EXPECT_EQ(price.netLevelPremium, 0.0);
}

TEST(WholeLifePrice, EachSumOfAProductIsFused) {
    // A 60-year curve at 8%: the sums written out step by step, each addition of a product one
    // fused multiply-add, must match to the bit.
    std::vector<double> q(60);
    // The rates run from 0.0007 to about 0.14, below the cap, so survival stays positive and all
    // 60 years add to both sums.
    for (std::size_t k = 0; k < q.size(); ++k)
        q[k] = std::min(0.0007 * std::exp(0.09 * static_cast<double>(k)), 1.0);
    const double v = 1.0 / 1.08;
    double l = 1.0;
    double d = 1.0;
    double annuity = 0.0;
    double assurance = 0.0;
    for (const double rate : q) {
        // The annuity takes the discount of the start of the year, the assurance that of its end,
        // so d changes between the two.
        annuity = std::fma(d, l, annuity);
        d = v * d;
        assurance = std::fma(d * l, rate, assurance);
        l = l * (1.0 - rate);
    }
    const double face = 250000.0;
    const WholeLifePrice price = priceWholeLife(MortalityCurve(30, q), 0.08, face);
    EXPECT_EQ(price.annuityDue, annuity);
    EXPECT_EQ(price.benefitPresentValue, face * assurance);
    // Evaluated from left to right; dividing assurance by annuity first could round differently.
    EXPECT_EQ(price.netLevelPremium, face * assurance / annuity);
}

} // namespace
