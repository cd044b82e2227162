#include "engine/percentile_band.h"

#include "engine/tests/support/expect_message.h"

#include <stdexcept>

using kivo::engine::Band;
using kivo::engine::percentileBand;
using kivo::engine::testing::expectThrowWithMessage;

namespace {

TEST(PercentileBand, RefusesWrongPathSize)
{
    expectThrowWithMessage<std::invalid_argument>(
        [] { percentileBand({1, 2, 3}, 2, 2); },
        "paths size does not match trials \xC3\x97 years");
}

TEST(PercentileBand, EmptyShapesGiveZeros)
{
    EXPECT_EQ(percentileBand({}, 0, 3), (Band{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(percentileBand({}, 4, 0), Band{});
    EXPECT_EQ(percentileBand({}, 0, 0), Band{});
}

TEST(PercentileBand, OneTrialIsItsOwnBand)
{
    const std::vector<double> path{3, -1, 7.5};
    EXPECT_EQ(percentileBand(path, 1, 3), (Band{path, path, path, path, path}));
}

TEST(PercentileBand, InterpolatesBetweenOrderStatistics)
{
    // Five trials of one year, unsorted: h = 4p gives 0.2, 1, 2, 3, 3.8.
    const Band band = percentileBand({3, 5, 1, 4, 2}, 5, 1);
    EXPECT_DOUBLE_EQ(band.p05[0], 1.2);
    EXPECT_EQ(band.p25[0], 2.0);
    EXPECT_EQ(band.p50[0], 3.0);
    EXPECT_EQ(band.p75[0], 4.0);
    EXPECT_DOUBLE_EQ(band.p95[0], 4.8);
}

TEST(PercentileBand, ReadsColumnsOfRowMajorPaths)
{
    // Two trials by two years: year 1 holds {10, 0}, year 2 holds {4, 8}.
    const Band band = percentileBand({10, 4, 0, 8}, 2, 2);
    EXPECT_EQ(band.p50, (std::vector<double>{5, 6}));
    EXPECT_EQ(band.p25, (std::vector<double>{2.5, 5}));
    EXPECT_EQ(band.p75, (std::vector<double>{7.5, 7}));
}

} // namespace
