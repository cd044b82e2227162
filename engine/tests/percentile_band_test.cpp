#include "engine/percentile_band.h"

#include "engine/tests/support/expect_message.h"
#include "engine/tests/support/reference_engine.h"
#include "engine/tests/support/tie_heavy_values.h"

#include "engine/philox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

using kivo::engine::Band;
using kivo::engine::BandLevel;
using kivo::engine::BandSelection;
using kivo::engine::kBandLevels;
using kivo::engine::percentileBand;
using kivo::engine::Philox4x32;
using kivo::engine::testing::bitsOf;
using kivo::engine::testing::expectThrowWithMessage;
using kivo::engine::testing::kValueShapes;
using kivo::engine::testing::referenceBand;
using kivo::engine::testing::tieHeavyValue;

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

void expectSameBits(const Band& actual, const Band& expected) {
    for (const BandLevel& level : kBandLevels) {
        SCOPED_TRACE(level.level);
        EXPECT_EQ(bitsOf(actual.*level.values), bitsOf(expected.*level.values));
    }
}

TEST(PercentileBand, EqualsTheFullSortOnTieHeavyColumns) {
    // Eleven years: one pass of eight and three more. Each year has its own shape, and the
    // shapes move from year to year as the trial count changes. One selection serves every
    // case, so what a band leaves in its buffers must not change the next.
    BandSelection selection;
    std::mt19937_64 random(17);
    const std::size_t years = 11;
    const std::size_t trialCounts[] = {1, 2, 3, 16, 17, 18, 100, 1000, 2049, 5000, 1000};
    for (std::size_t c = 0; c < std::size(trialCounts); ++c) {
        const std::size_t trials = trialCounts[c];
        SCOPED_TRACE(trials);
        std::vector<double> paths(trials * years);
        for (std::size_t t = 0; t < trials; ++t) {
            for (std::size_t y = 0; y < years; ++y)
                paths[t * years + y] =
                    tieHeavyValue(kValueShapes[(y + c) % kValueShapes.size()], random);
        }
        const Band expected = referenceBand(paths, trials, years);
        expectSameBits(selection.percentiles(paths, trials, years), expected);
        expectSameBits(percentileBand(paths, trials, years), expected);
    }
}

// Rows that stop changing (a lapsed fund's zeros, a frozen margin) carry their last value to the
// end; the years after the last change take the band of that year, which must be the band of
// their own columns. Values are tie-heavy; each case sets the year each row stops changing.
TEST(PercentileBand, CarriedTailsHaveTheBandsOfTheirOwnColumns) {
    struct Case {
        const char* name;
        std::size_t trials;
        std::function<std::size_t(std::size_t trial)> stopsAt; // the row's last changing year + 1
    };
    const std::size_t years = 13;
    const std::vector<Case> cases{
        {"every row constant", 1000, [](std::size_t) { return std::size_t{1}; }},
        {"rows stop in years 1 to 9", 1000, [](std::size_t t) { return 1 + t % 9; }},
        {"one row changes to the end", 300,
         [](std::size_t t) { return t == 123 ? years : std::size_t{4}; }},
        {"rows stop after the last pass of eight", 40, [](std::size_t) { return std::size_t{9}; }},
        {"no row stops", 17, [](std::size_t) { return years; }},
    };
    BandSelection selection;
    std::mt19937_64 random(11);
    for (const Case& c : cases) {
        for (const auto shape : kValueShapes) {
            SCOPED_TRACE(c.name);
            std::vector<double> paths(c.trials * years);
            for (std::size_t t = 0; t < c.trials; ++t) {
                const std::size_t stops = c.stopsAt(t);
                for (std::size_t y = 0; y < years; ++y)
                    paths[t * years + y] =
                        y < stops ? tieHeavyValue(shape, random) : paths[t * years + stops - 1];
            }
            expectSameBits(selection.percentiles(paths, c.trials, years),
                           referenceBand(paths, c.trials, years));
        }
    }
    // A lapsed fund of +0 whose last year holds -0: the same value, other bits.
    std::vector<double> funds(20 * 5, 0.0);
    for (std::size_t t = 0; t < 20; ++t)
        funds[t * 5] = static_cast<double>(t);
    funds[7 * 5 + 4] = -0.0;
    expectSameBits(selection.percentiles(funds, 20, 5), referenceBand(funds, 20, 5));
}

// Integer cells give the bits of the band of their values cell / divisor, over the whole range
// of 64-bit cells: their keys near the least cell must not read as NaN, nor -1 and 0 as the
// signed zeros of doubles.
TEST(PercentileBand, CellsHaveTheBandOfTheirDividedValues) {
    constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kGreatest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::function<std::int64_t(std::mt19937_64&)> cell;
    };
    const std::vector<Case> cases{
        {"any cell", [](std::mt19937_64& r) { return static_cast<std::int64_t>(r()); }},
        {"near the ends",
         [](std::mt19937_64& r) {
             const auto offset = static_cast<std::int64_t>(r() % 5000);
             return r() % 2 == 0 ? kLeast + offset : kGreatest - offset;
         }},
        {"small ties", [](std::mt19937_64& r) { return static_cast<std::int64_t>(r() % 7) - 3; }},
        {"lapsed funds",
         [](std::mt19937_64& r) {
             return r() % 4 == 0 ? static_cast<std::int64_t>(r() % 1'000'000'000'000) : 0;
         }},
        {"margins of both signs over many digits",
         [](std::mt19937_64& r) {
             const auto magnitude = static_cast<std::int64_t>(r() >> (1 + r() % 63));
             return r() % 2 == 0 ? magnitude : -magnitude;
         }},
    };
    const std::size_t years = 11;
    BandSelection selection;
    std::mt19937_64 random(19);
    for (const Case& c : cases) {
        for (const std::size_t trials : {1u, 17u, 1000u}) {
            for (const double divisor : {1.0, 10000.0}) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", " << trials << " trials / " << divisor);
                std::vector<std::int64_t> cells(trials * years);
                for (std::size_t t = 0; t < trials; ++t) {
                    for (std::size_t y = 0; y < years; ++y)
                        cells[t * years + y] = y < 9 ? c.cell(random) : cells[t * years + 8];
                }
                std::vector<double> values(cells.size());
                std::transform(
                    cells.begin(), cells.end(), values.begin(),
                    [divisor](std::int64_t cell) { return static_cast<double>(cell) / divisor; });
                expectSameBits(selection.percentiles(cells, trials, years, divisor),
                               referenceBand(values, trials, years));
            }
        }
    }
}

TEST(PercentileBand, YearsWithNaNAreNaNAtEveryLevel) {
    // Ten years of 40 trials; NaN of either sign in years 2 and 9 (one in the pass of eight, one
    // after it), and year 5 all NaN. The other years keep their percentiles.
    const std::size_t trials = 40;
    const std::size_t years = 10;
    std::mt19937_64 random(3);
    std::vector<double> paths(trials * years);
    for (double& value : paths)
        value = tieHeavyValue(kivo::engine::testing::ValueShape::Margins, random);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    paths[7 * years + 1] = nan;
    paths[30 * years + 8] = -nan;
    for (std::size_t t = 0; t < trials; ++t)
        paths[t * years + 4] = t % 2 == 0 ? nan : -nan;
    const std::vector<std::size_t> nanYears{1, 4, 8};

    const Band band = percentileBand(paths, trials, years);
    // NaN has no place in a sort: the reference sees zeros in those years.
    std::vector<double> numbers = paths;
    std::replace_if(
        numbers.begin(), numbers.end(), [](double v) { return std::isnan(v); }, 0.0);
    const Band sorted = referenceBand(numbers, trials, years);
    for (const BandLevel& level : kBandLevels) {
        SCOPED_TRACE(level.level);
        for (std::size_t y = 0; y < years; ++y) {
            SCOPED_TRACE(y);
            const double value = (band.*level.values)[y];
            if (std::find(nanYears.begin(), nanYears.end(), y) != nanYears.end())
                EXPECT_TRUE(std::isnan(value));
            else
                EXPECT_EQ(bitsOf({value}), bitsOf({(sorted.*level.values)[y]}));
        }
    }
}

} // namespace
