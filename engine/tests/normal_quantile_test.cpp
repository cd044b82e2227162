/*
 * Checks the inverse of the standard normal distribution function in two ways: against reference
 * quantiles within a small tolerance, and against a second evaluation of the same polynomials that
 * must agree exactly. The second way pins the rounding of each step, which a tolerance would let
 * drift. Arguments outside the open interval (0, 1) must throw.
 */
#include "engine/normal_quantile.h"

#include "engine/consistent_math.h"

#include "engine/tests/support/expect_message.h"

#include <cmath>
#include <limits>
#include <stdexcept>

using kivo::engine::normalQuantile;
namespace consistent = kivo::engine::consistent;
using kivo::engine::testing::expectThrowWithMessage;

namespace {

TEST(NormalQuantile, RefusesProbabilitiesOutsideTheOpenInterval) {
    // The ends 0 and 1 are refused because their quantiles are infinite.
    for (const double p : {0.0, 1.0, -0.1, 1.5, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(p);
        expectThrowWithMessage<std::invalid_argument>([p] { normalQuantile(p); },
                                                      "normal quantile needs p in (0, 1)");
    }
}

TEST(NormalQuantile, KnownValuesInEveryRegion) {
    // Reference quantiles of the standard normal distribution; Acklam's approximation without
    // refinement is within 1.15e-9 relative error of them.
    struct Case {
        double p;
        double expected;
    };
    // The points cover the lower tail, the centre and the upper tail; 0.02425 lies on the border
    // of the first two.
    const Case cases[] = {
        {0.5, 0.0},
        {0.975, 1.959963984540054},
        {0.01, -2.326347874040841},
        {0.99, 2.326347874040841},
        {0.02425, -1.9729610513118845},
        {0.84134474606854293, 1.0},
        {1e-12, -7.034483825301132},
        {0.999, 3.090232306167813},
        {0.25, -0.674489750196082},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        // The tolerance is relative above 1 and absolute below it, since a relative one would
        // shrink to nothing at the expected 0.0. At 1e-12 it is about 8.4e-9.
        EXPECT_NEAR(normalQuantile(c.p), c.expected, 1.2e-9 * std::max(1.0, std::abs(c.expected)));
    }
    EXPECT_EQ(normalQuantile(0.5), 0.0);
}

// Acklam's polynomials evaluated by Horner's scheme, each step one fused multiply-add.
double fusedQuantile(double p) {
    // A fused step rounds once where a separate multiply and add round twice, so either form can
    // differ from the other in the last bit.
    const auto c = [](double t) {
        return std::fma(
            std::fma(std::fma(std::fma(std::fma(-7.784894002430293e-03, t, -3.223964580411365e-01),
                                       t, -2.400758277161838e+00),
                              t, -2.549732539343734e+00),
                     t, 4.374664141464968e+00),
            t, 2.938163982698783e+00);
    };
    const auto d = [](double t) {
        return std::fma(std::fma(std::fma(std::fma(7.784695709041462e-03, t, 3.224671290700398e-01),
                                          t, 2.445134137142996e+00),
                                 t, 3.754408661907416e+00),
                        t, 1.0);
    };
    if (p < 0.02425) {
        // The logarithm comes from consistent because std::log may differ in its last bit between
        // libraries, while sqrt and fma are correctly rounded. For p = 1e-12, t is about 7.43.
        const double t = std::sqrt(-2.0 * consistent::log(p));
        return c(t) / d(t);
    }
    if (p > 0.97575) {
        // The upper tail mirrors the lower one: log1p(-p) is the logarithm of 1 - p, and the
        // result changes sign.
        const double t = std::sqrt(-2.0 * consistent::log1p(-p));
        return -c(t) / d(t);
    }
    // Both borders, 0.02425 and 0.97575, fall in this central branch. The polynomials see only the
    // square of s, so the sign of the result comes from s, and p = 0.5 gives exactly 0.
    const double s = p - 0.5;
    const double r = s * s;
    const double a = std::fma(
        std::fma(std::fma(std::fma(std::fma(-3.969683028665376e+01, r, 2.209460984245205e+02), r,
                                   -2.759285104469687e+02),
                          r, 1.383577518672690e+02),
                 r, -3.066479806614716e+01),
        r, 2.506628277459239e+00);
    const double b = std::fma(
        std::fma(std::fma(std::fma(std::fma(-5.447609879822406e+01, r, 1.615858368580409e+02), r,
                                   -1.556989798598866e+02),
                          r, 6.680131188771972e+01),
                 r, -1.328068155288572e+01),
        r, 1.0);
    // Evaluated as (s * a) / b; grouping it as s * (a / b) could change the last bit.
    return s * a / b;
}

TEST(NormalQuantile, EqualsTheFusedPolynomialsBitForBit) {
    // The comorbidity factor of every trial depends on these bits, on every machine.
    for (const double p : {1e-12, 0.001, 0.02, 0.02425, 0.03, 0.1, 0.3, 0.4999, 0.5, 0.61, 0.9,
                           0.97575, 0.98, 0.999, 0.999999999999}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(normalQuantile(p), fusedQuantile(p));
    }
}

} // namespace
