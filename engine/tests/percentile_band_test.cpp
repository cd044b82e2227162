#include "engine/percentile_band.h"

#include "engine/tests/support/expect_message.h"
#include "engine/tests/support/reference_engine.h"

#include "engine/philox.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using kivo::engine::Band;
using kivo::engine::percentileBand;
using kivo::engine::Philox4x32;
using kivo::engine::testing::expectThrowWithMessage;
using kivo::engine::testing::referenceBand;

namespace {

TEST(PercentileBand, RefusesWrongPathSize) {
    expectThrowWithMessage<std::invalid_argument>(
        [] {
            percentileBand({1, 2, 3}, 2, 2);
        },
        "paths size does not match trials \xC3\x97 years");
}

TEST(PercentileBand, EmptyShapesGiveZeros) {
    EXPECT_EQ(percentileBand({}, 0, 3),
              (Band{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(percentileBand({}, 4, 0), Band{});
    EXPECT_EQ(percentileBand({}, 0, 0), Band{});
}

TEST(PercentileBand, OneTrialIsItsOwnBand) {
    const std::vector<double> path{3, -1, 7.5};
    EXPECT_EQ(percentileBand(path, 1, 3), (Band{path, path, path, path, path}));
}

TEST(PercentileBand, InterpolatesBetweenOrderStatistics) {
    // Five trials of one year, unsorted: h = 4p gives 0.2, 1, 2, 3, 3.8.
    const Band band = percentileBand({3, 5, 1, 4, 2}, 5, 1);
    EXPECT_DOUBLE_EQ(band.p05[0], 1.2);
    EXPECT_EQ(band.p25[0], 2.0);
    EXPECT_EQ(band.p50[0], 3.0);
    EXPECT_EQ(band.p75[0], 4.0);
    EXPECT_DOUBLE_EQ(band.p95[0], 4.8);
}

TEST(PercentileBand, ReadsColumnsOfRowMajorPaths) {
    // Two trials by two years: year 1 holds {10, 0}, year 2 holds {4, 8}.
    const Band band = percentileBand({10, 4, 0, 8}, 2, 2);
    EXPECT_EQ(band.p50, (std::vector<double>{5, 6}));
    EXPECT_EQ(band.p25, (std::vector<double>{2.5, 5}));
    EXPECT_EQ(band.p75, (std::vector<double>{7.5, 7}));
}

// The band equals its definition: each column fully sorted, then interpolated.
void expectSortedDefinition(const std::vector<double>& paths, std::size_t trials,
                            std::size_t years) {
    EXPECT_EQ(percentileBand(paths, trials, years), referenceBand(paths, trials, years));
}

TEST(PercentileBand, EqualsInterpolationOverFullySortedColumns) {
    // Columns with ties and several trial counts.
    for (const std::size_t trials : {2u, 3u, 17u, 20u, 101u, 1000u}) {
        SCOPED_TRACE(trials);
        const std::size_t years = 7;
        std::vector<double> paths(trials * years);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const double u = Philox4x32::uniform(
                Philox4x32::generate({static_cast<std::uint32_t>(i), 3, 0, 0}, {1, 2}));
            paths[i] = std::floor(u * 50.0) - 10.0;
        }
        expectSortedDefinition(paths, trials, years);
    }
}

TEST(PercentileBand, OrderedAndConstantColumns) {
    // One year per column shape: ascending, descending, constant, two values, mostly zeros.
    const std::size_t trials = 1000;
    const std::size_t years = 5;
    std::vector<double> paths(trials * years);
    for (std::size_t t = 0; t < trials; ++t) {
        const double x = static_cast<double>(t);
        paths[t * years + 0] = x;
        paths[t * years + 1] = -x;
        paths[t * years + 2] = 42.0;
        paths[t * years + 3] = t % 2 == 0 ? 1.0 : 2.0;
        paths[t * years + 4] = t % 97 == 0 ? x : 0.0;
    }
    expectSortedDefinition(paths, trials, years);
}

} // namespace
