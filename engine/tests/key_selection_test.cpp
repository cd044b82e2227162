/*
 * Checks the integer keys that stand in for doubles when sorting, and the search for keys by rank
 * that works on them. The early tests pin the order of the keys and the way back to the bits of
 * the double; the next one gathers bounds over a few keys in a one-lane accumulator. The last test
 * joins these steps: values become keys, the keys feed the bounds, and select gets both along with
 * ascending ranks. Its answers must match a full std::sort of the same keys.
 */
#include "engine/key_selection.h"

#include "engine/tests/support/tie_heavy_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using kivo::engine::KeyBounds;
using kivo::engine::KeyBoundsLanes;
using kivo::engine::KeySelection;
using kivo::engine::OrderKey;
using kivo::engine::orderKeyOf;
using kivo::engine::valueOfOrderKey;
using kivo::engine::testing::kValueShapes;
using kivo::engine::testing::tieHeavyValues;

namespace {

using Limits = std::numeric_limits<double>;

// The standard does not fix the sign of quiet_NaN(), so copysign sets it outright; the key of a
// NaN depends on that bit.
double nanWithSign(bool negative) {
    return std::copysign(Limits::quiet_NaN(), negative ? -1.0 : 1.0);
}

TEST(OrderKey, OrdersAsTheDoublesWithMinusZeroFirst) {
    const double ascending[] = {-Limits::infinity(),
                                -Limits::max(),
                                -1.5,
                                -Limits::min(),
                                -Limits::denorm_min(),
                                -0.0,
                                0.0,
                                Limits::denorm_min(),
                                Limits::min(),
                                1.0,
                                std::nextafter(1.0, 2.0),
                                Limits::max(),
                                Limits::infinity()};
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        SCOPED_TRACE(ascending[i]);
        // Strict order between neighbours orders the whole list, and it demands different keys for
        // -0.0 and 0.0, which compare equal as doubles.
        EXPECT_LT(orderKeyOf(ascending[i - 1]), orderKeyOf(ascending[i]));
    }
    // NaN keys lie beyond the infinities, on the side of their sign, so a NaN in a set always
    // shows up as its lowest or highest key.
    EXPECT_LT(orderKeyOf(nanWithSign(true)), orderKeyOf(-Limits::infinity()));
    EXPECT_GT(orderKeyOf(nanWithSign(false)), orderKeyOf(Limits::infinity()));
}

TEST(OrderKey, GivesBackTheBitsOfItsDouble) {
    std::mt19937_64 random(11);
    for (int i = 0; i < 10000; ++i) {
        const auto bits = static_cast<std::uint64_t>(random());
        // Compared as bits, since a NaN never equals itself and == cannot tell -0.0 from 0.0.
        EXPECT_EQ(
            std::bit_cast<std::uint64_t>(valueOfOrderKey(orderKeyOf(std::bit_cast<double>(bits)))),
            bits);
    }
}

TEST(KeyBounds, SeparateTheSignsAndSpotNaN) {
    // Results for an empty side: a maximum over no negatives stays at the least key, a minimum
    // over no positives at the greatest.
    constexpr OrderKey kNoNegative = 0;
    constexpr OrderKey kNoPositive = ~OrderKey{0};
    const auto key = [](double value) { return orderKeyOf(value); };
    const double inf = Limits::infinity();
    struct Case {
        std::vector<double> values;
        KeyBounds expected;
        bool hasNaN;
    };
    // Zeros count for the lowest and highest key but belong to neither side: the first case has
    // -2.0 and 3.0 as inner bounds although both zeros lie between them. A negative NaN does count
    // as a negative key.
    const Case cases[] = {
        {{3.0, -2.0, -0.0, 0.0, 7.0, -9.0}, {key(-9.0), key(7.0), key(-2.0), key(3.0)}, false},
        {{0.0, -0.0}, {key(-0.0), key(0.0), kNoNegative, kNoPositive}, false},
        {{5.0, 0.0, 2.0}, {key(0.0), key(5.0), kNoNegative, key(2.0)}, false},
        {{-5.0, -0.0, -1.0}, {key(-5.0), key(-0.0), key(-1.0), kNoPositive}, false},
        {{-inf, inf}, {key(-inf), key(inf), key(-inf), key(inf)}, false},
        {{1.0, nanWithSign(false)},
         {key(1.0), key(nanWithSign(false)), kNoNegative, key(1.0)},
         true},
        {{1.0, nanWithSign(true)},
         {key(nanWithSign(true)), key(1.0), key(nanWithSign(true)), key(1.0)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        KeyBoundsLanes<1> lanes;
        for (const double value : c.values)
            lanes.add(0, orderKeyOf(value));
        const KeyBounds bounds = lanes[0];
        EXPECT_EQ(bounds.lowest, c.expected.lowest);
        EXPECT_EQ(bounds.highest, c.expected.highest);
        EXPECT_EQ(bounds.highestNegative, c.expected.highestNegative);
        EXPECT_EQ(bounds.lowestPositive, c.expected.lowestPositive);
        EXPECT_EQ(bounds.hasNaN(), c.hasNaN);
    }
}

// Up to ten ascending distinct ranks below `count`, always with the least and the greatest.
std::vector<std::size_t> randomRanks(std::size_t count, std::mt19937_64& random) {
    // Needs a count of at least 1, since 0 would wrap count - 1 and divide by zero below. For
    // count 1 both entries are 0 and std::unique leaves one.
    std::vector<std::size_t> ranks{0, count - 1};
    const std::size_t extra = random() % 9;
    for (std::size_t i = 0; i < extra; ++i)
        ranks.push_back(random() % count);
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    return ranks;
}

TEST(KeySelection, FindsTheKeysOfAFullSort) {
    // One selection for a random sequence of sizes and shapes: what a selection leaves in its
    // buffers must not change the next one.
    KeySelection selection;
    std::mt19937_64 random(5);
    const std::size_t counts[] = {1, 2, 15, 16, 17, 18, 100, 1000, 2047, 2049, 5000, 30000};
    for (int round = 0; round < 400; ++round) {
        const std::size_t count = counts[random() % std::size(counts)];
        const auto shape = kValueShapes[random() % kValueShapes.size()];
        SCOPED_TRACE(::testing::Message() << "round " << round << " count " << count << " shape "
                                          << static_cast<int>(shape));
        std::vector<OrderKey> keys;
        KeyBoundsLanes<1> lanes;
        for (const double value : tieHeavyValues(shape, count, random)) {
            keys.push_back(orderKeyOf(value));
            lanes.add(0, keys.back());
        }
        // Copied and sorted before select runs, so the expected order cannot depend on what select
        // does with keys.
        std::vector<OrderKey> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        const std::vector<std::size_t> ranks = randomRanks(count, random);
        std::vector<OrderKey> found(ranks.size());
        selection.select(keys.data(), count, lanes[0], ranks, found.data());
        for (std::size_t i = 0; i < ranks.size(); ++i)
            EXPECT_EQ(found[i], sorted[ranks[i]]) << "rank " << ranks[i];
    }
}

} // namespace
