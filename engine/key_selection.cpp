#include "engine/key_selection.h"

#include "engine/trial_loop_clones.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kivo::engine {

namespace {

// Regions of at most this many keys are sorted outright.
constexpr std::size_t kSmallRegion = 16;
// Each sign's values spread over at most 2^kMaxSignBits buckets.
constexpr unsigned kMaxSignBits = 11;
constexpr std::size_t kMaxBuckets = (std::size_t{2} << kMaxSignBits) + 2;
// Buckets passed at once while looking for a rank.
constexpr std::size_t kBucketBlock = 16;

// A monotone map of keys to buckets: negative values, then -0 and +0 (a bucket each), then
// positive values, each sign's range spread linearly over its own buckets. Values near zero of
// one sign then do not squeeze the other sign's values into a few buckets, as one linear map
// over the whole range would (the keys between the signs' values span a thousand binades).
struct Digits {
    OrderKey negativeBase = 0;
    OrderKey positiveBase = 0;
    unsigned negativeShift = 0;
    unsigned positiveShift = 0;
    std::size_t zeroBucket = 0; // the bucket of -0; +0 follows it
    std::size_t buckets = 0;

    Digits(const KeyBounds& bounds, unsigned bits) {
        const auto shiftFor = [bits](OrderKey range) {
            const auto width = static_cast<unsigned>(std::bit_width(range));
            return width > bits ? width - bits : 0u;
        };
        if (bounds.lowest < kMinusZeroKey) {
            negativeBase = bounds.lowest;
            negativeShift = shiftFor(bounds.highestNegative - bounds.lowest);
            zeroBucket = ((bounds.highestNegative - bounds.lowest) >> negativeShift) + 1;
        }
        buckets = zeroBucket + 2;
        if (bounds.highest > kPlusZeroKey) {
            positiveBase = bounds.lowestPositive;
            positiveShift = shiftFor(bounds.highest - bounds.lowestPositive);
            buckets += ((bounds.highest - bounds.lowestPositive) >> positiveShift) + 1;
        }
    }

    std::uint32_t operator()(OrderKey key) const {
        const OrderKey negative = (key - negativeBase) >> negativeShift;
        const OrderKey positive = zeroBucket + 2 + ((key - positiveBase) >> positiveShift);
        const OrderKey zero = zeroBucket + (key - kMinusZeroKey);
        return static_cast<std::uint32_t>(
            key < kMinusZeroKey ? negative : (key > kPlusZeroKey ? positive : zero));
    }
};

KIVO_TRIAL_LOOP_CLONES
void computeDigits(const OrderKey* keys, std::size_t count, const Digits& digit,
                   std::uint32_t* digits) {
    for (std::size_t i = 0; i < count; ++i)
        digits[i] = digit(keys[i]);
}

// The bucket holding rank `rank`, searched upward from `bucket` with `before` keys below it (both
// moved to the bucket found).
void findBucket(const std::uint32_t* counts, std::size_t buckets, std::size_t rank,
                std::size_t& bucket, std::size_t& before) {
    for (;;) {
        if (bucket % kBucketBlock == 0 && bucket + kBucketBlock <= buckets) {
            std::uint32_t block = 0;
            for (std::size_t j = 0; j < kBucketBlock; ++j)
                block += counts[bucket + j];
            if (before + block <= rank) {
                before += block;
                bucket += kBucketBlock;
                continue;
            }
        }
        if (before + counts[bucket] > rank)
            return;
        before += counts[bucket];
        ++bucket;
    }
}

void pickFromSorted(OrderKey* keys, std::size_t count, std::span<const std::size_t> ranks,
                    OrderKey* found) {
    std::sort(keys, keys + count);
    for (std::size_t i = 0; i < ranks.size(); ++i)
        found[i] = keys[ranks[i]];
}

} // namespace

bool KeyBounds::hasNaN() const {
    return lowest < orderKeyOf(-std::numeric_limits<double>::infinity()) ||
           highest > orderKeyOf(std::numeric_limits<double>::infinity());
}

void KeySelection::select(OrderKey* keys, std::size_t count, const KeyBounds& bounds,
                          std::span<const std::size_t> ranks, OrderKey* found) {
    if (spare_.size() < count) {
        spare_.resize(count);
        digits_.resize(count);
    }
    if (counts_.empty()) {
        counts_.assign(kMaxBuckets, 0);
        slotOf_.assign(kMaxBuckets, 0);
    }
    selectInRegion(keys, spare_.data(), count, bounds, ranks, found);
}

void KeySelection::selectInRegion(OrderKey* keys, OrderKey* spare, std::size_t count,
                                  const KeyBounds& bounds, std::span<const std::size_t> ranks,
                                  OrderKey* found) {
    if (count <= kSmallRegion) {
        pickFromSorted(keys, count, ranks, found);
        return;
    }
    if (bounds.lowest == bounds.highest) {
        std::fill(found, found + ranks.size(), bounds.lowest);
        return;
    }
    // About one bucket per key for each sign.
    const Digits digit(bounds, std::min<unsigned>(std::bit_width(count), kMaxSignBits));
    std::uint32_t* digits = digits_.data();
    std::uint32_t* counts = counts_.data();
    computeDigits(keys, count, digit, digits);
    for (std::size_t i = 0; i < count; ++i)
        ++counts[digits[i]];

    // The wanted buckets ("slots"), ascending, and each rank within its bucket.
    std::size_t slotBucket[kMaxRanks];
    std::size_t slotSize[kMaxRanks];
    std::size_t slotFirstRank[kMaxRanks + 1];
    std::size_t rankInBucket[kMaxRanks];
    std::size_t slots = 0;
    std::size_t bucket = 0;
    std::size_t before = 0;
    for (std::size_t r = 0; r < ranks.size(); ++r) {
        findBucket(counts, digit.buckets, ranks[r], bucket, before);
        if (slots == 0 || slotBucket[slots - 1] != bucket) {
            slotBucket[slots] = bucket;
            slotSize[slots] = counts[bucket];
            slotFirstRank[slots] = r;
            ++slots;
        }
        rankInBucket[r] = ranks[r] - before;
    }
    slotFirstRank[slots] = ranks.size();
    std::memset(counts, 0, digit.buckets * sizeof(std::uint32_t));

    // The wanted buckets' keys move to the front, in place: every key is written and the cursor
    // passes only those, so the loop has no branch on the keys.
    std::uint8_t* slotOf = slotOf_.data();
    for (std::size_t s = 0; s < slots; ++s)
        slotOf[slotBucket[s]] = static_cast<std::uint8_t>(s + 1);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < count; ++i) {
        keys[taken] = keys[i];
        taken += slotOf[digits[i]] != 0 ? 1 : 0;
    }
    // Then into `spare`, bucket after bucket.
    std::size_t slotStart[kMaxRanks];
    std::size_t next[kMaxRanks + 1];
    std::size_t start = 0;
    for (std::size_t s = 0; s < slots; ++s) {
        slotStart[s] = start;
        next[s + 1] = start;
        start += slotSize[s];
    }
    for (std::size_t i = 0; i < taken; ++i)
        spare[next[slotOf[digit(keys[i])]]++] = keys[i];
    for (std::size_t s = 0; s < slots; ++s)
        slotOf[slotBucket[s]] = 0;

    // Each wanted bucket is a smaller selection of its own; `keys` is free to serve as its spare.
    for (std::size_t s = 0; s < slots; ++s) {
        OrderKey* region = spare + slotStart[s];
        const std::size_t size = slotSize[s];
        const std::span<const std::size_t> regionRanks(rankInBucket + slotFirstRank[s],
                                                       slotFirstRank[s + 1] - slotFirstRank[s]);
        OrderKey* regionFound = found + slotFirstRank[s];
        if (size <= kSmallRegion) {
            pickFromSorted(region, size, regionRanks, regionFound);
            continue;
        }
        KeyBoundsLanes<1> regionBounds;
        for (std::size_t i = 0; i < size; ++i)
            regionBounds.add(0, region[i]);
        selectInRegion(region, keys + slotStart[s], size, regionBounds[0], regionRanks,
                       regionFound);
    }
}

} // namespace kivo::engine
