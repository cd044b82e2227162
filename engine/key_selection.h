#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Order statistics of doubles through 64-bit keys in the doubles' order, found by radix
// selection: a count of keys per bucket places every wanted rank in its bucket, and only those
// buckets' keys are looked at again. Ties and runs of zeros cost nothing extra, and the keys found
// are those a full sort would put at the ranks.
namespace kivo::engine {

using OrderKey = std::uint64_t;

// The key of `value`: unsigned keys order as their doubles do, with -0 just below +0 and NaNs
// beyond the infinities (those with the sign bit below -infinity, the others above +infinity).
constexpr OrderKey orderKeyOf(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const std::uint64_t negative =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63);
    return bits ^ (negative | (OrderKey{1} << 63));
}

// The double whose key is `key`, with its bits.
constexpr double valueOfOrderKey(OrderKey key) {
    return std::bit_cast<double>(key ^ (((key >> 63) - 1) | (OrderKey{1} << 63)));
}

inline constexpr OrderKey kMinusZeroKey = orderKeyOf(-0.0);
inline constexpr OrderKey kPlusZeroKey = orderKeyOf(0.0);

// The least and greatest keys of a set, and the greatest of its negative values and the least of
// its positive ones (zeros are neither).
struct KeyBounds {
    OrderKey lowest;
    OrderKey highest;
    OrderKey highestNegative; // 0 when no value is negative
    OrderKey lowestPositive;  // all ones when no value is positive

    // Whether a NaN is among the keys.
    bool hasNaN() const;
};

// KeyBounds of `Lanes` key sets gathered side by side, one lane per set, laid out so that the
// lanes share vector registers when a loop adds one key to every lane.
template <std::size_t Lanes> struct KeyBoundsLanes {
    std::array<OrderKey, Lanes> lowest;
    std::array<OrderKey, Lanes> highest;
    std::array<OrderKey, Lanes> highestNegative;
    std::array<OrderKey, Lanes> lowestPositive;

    KeyBoundsLanes() {
        lowest.fill(~OrderKey{0});
        highest.fill(0);
        highestNegative.fill(0);
        lowestPositive.fill(~OrderKey{0});
    }

    void add(std::size_t lane, OrderKey key) {
        lowest[lane] = key < lowest[lane] ? key : lowest[lane];
        highest[lane] = key > highest[lane] ? key : highest[lane];
        const OrderKey negative = key < kMinusZeroKey ? key : 0;
        highestNegative[lane] = negative > highestNegative[lane] ? negative : highestNegative[lane];
        const OrderKey positive = key > kPlusZeroKey ? key : ~OrderKey{0};
        lowestPositive[lane] = positive < lowestPositive[lane] ? positive : lowestPositive[lane];
    }

    KeyBounds operator[](std::size_t lane) const {
        return {lowest[lane], highest[lane], highestNegative[lane], lowestPositive[lane]};
    }
};

// Selects ranks among keys with buffers kept from call to call, so that many selections allocate
// them once. One object per thread.
class KeySelection {
public:
    // Puts in found[i] the key of rank ranks[i] (0 = the least) among keys[0, count), for
    // ascending distinct ranks below `count` (at most kMaxRanks of them), given the keys'
    // `bounds`. The keys are left in another order.
    void select(OrderKey* keys, std::size_t count, const KeyBounds& bounds,
                std::span<const std::size_t> ranks, OrderKey* found);

    static constexpr std::size_t kMaxRanks = 10;

private:
    void selectInRegion(OrderKey* keys, OrderKey* spare, std::size_t count, const KeyBounds& bounds,
                        std::span<const std::size_t> ranks, OrderKey* found);

    std::vector<OrderKey> spare_;       // the wanted buckets' keys, bucket after bucket
    std::vector<std::uint32_t> digits_; // the bucket of each key of a region
    std::vector<std::uint32_t> counts_; // keys per bucket; all zero between selections
    std::vector<std::uint8_t> slotOf_;  // wanted bucket -> its slot + 1; zero elsewhere
};

} // namespace kivo::engine
