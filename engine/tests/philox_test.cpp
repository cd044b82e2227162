/*
 * Pins the Philox4x32 generator to fixed outputs: whole blocks for given counters and keys, the
 * mapping of a block to a double, and the split of a 64-bit seed into two key words. Doubles are
 * compared with EXPECT_EQ and no tolerance, so a change in the last bit fails.
 */
#include "engine/philox.h"

#include <gtest/gtest.h>

using kivo::engine::Philox4x32;

namespace {

// Known-answer vectors of Philox4x32-10 as published with Random123 (kat_vectors):
// counter, key, expected output; the comparison is bit-exact.
struct KnownAnswer {
    Philox4x32::Counter counter;
    Philox4x32::Key key;
    Philox4x32::Block expected;
};

constexpr KnownAnswer kKnownAnswers[] = {
    {{0x00000000, 0x00000000, 0x00000000, 0x00000000},
     {0x00000000, 0x00000000},
     {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
    {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
     {0xffffffff, 0xffffffff},
     {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
    {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344},
     {0xa4093822, 0x299f31d0},
     {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
};

TEST(Philox4x32, ReproducesPublishedKnownAnswers) {
    for (const KnownAnswer& answer : kKnownAnswers)
        EXPECT_EQ(Philox4x32::generate(answer.counter, answer.key), answer.expected);
}

TEST(Philox4x32, GeneratesAtCompileTime) {
    // The check happens at compile time: generate has to stay usable in a constant expression, and
    // the body does nothing at run time.
    static_assert(Philox4x32::generate({0, 0, 0, 0}, {0, 0})[0] == 0x6627e8d5u);
}

TEST(Philox4x32, UniformUsesFiftyThreeBitsOfTheFirstTwoWords) {
    struct Case {
        Philox4x32::Block block;
        double expected;
    };
    // Word 0 supplies the high 32 bits and word 1 the next 21: 0x800 is 2^11, and 2^11 / 2^64 =
    // 2^-53. All ones must stay below 1, and words 2 and 3 must not matter.
    const Case cases[] = {
        {{0, 0, 0xffffffff, 0xffffffff}, 0.0},
        {{0xffffffff, 0xffffffff, 0, 0}, 1.0 - 0x1.0p-53},
        {{0x80000000, 0, 0, 0}, 0.5},
        {{0, 0x800, 0, 0}, 0x1.0p-53}, // lowest bit that counts
        {{0, 0x7ff, 0, 0}, 0.0},       // the lower 11 bits of word 1 are dropped
        {{1, 0, 0, 0}, 0x1.0p-32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Philox4x32::uniform(c.block), c.expected);
}

TEST(Philox4x32, SeedSplitsLowWordFirst) {
    EXPECT_EQ(Philox4x32::keyFromSeed(0x0123456789ABCDEFull),
              (Philox4x32::Key{0x89ABCDEFu, 0x01234567u}));
}

} // namespace
