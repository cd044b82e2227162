#include "engine/normal_quantile.h"

#include "engine/tests/support/expect_message.h"

#include <cmath>
#include <limits>
#include <stdexcept>

using kivo::engine::normalQuantile;
using kivo::engine::testing::expectThrowWithMessage;

namespace {

TEST(NormalQuantile, RefusesProbabilitiesOutsideTheOpenInterval) {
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
        EXPECT_NEAR(normalQuantile(c.p), c.expected, 1.2e-9 * std::max(1.0, std::abs(c.expected)));
    }
    EXPECT_EQ(normalQuantile(0.5), 0.0);
}

} // namespace
