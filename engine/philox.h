#pragma once

#include <array>
#include <cstdint>

namespace kivo::engine {

// The Philox4x32-10 counter-based generator: every block is a pure function of its counter and
// key, so a draw depends only on its coordinates, never on the thread or the order of calls.
struct Philox4x32 {
    using Counter = std::array<std::uint32_t, 4>;
    using Key = std::array<std::uint32_t, 2>;
    using Block = std::array<std::uint32_t, 4>;

    static constexpr std::uint32_t kMultiplier0 = 0xD2511F53u;
    static constexpr std::uint32_t kMultiplier1 = 0xCD9E8D57u;
    static constexpr std::uint32_t kWeyl0 = 0x9E3779B9u;
    static constexpr std::uint32_t kWeyl1 = 0xBB67AE85u;
    static constexpr int kRounds = 10;

    static constexpr Block generate(Counter counter, Key key) {
        for (int round = 0; round < kRounds; ++round) {
            if (round > 0) {
                key[0] += kWeyl0;
                key[1] += kWeyl1;
            }
            const std::uint64_t product0 = std::uint64_t{kMultiplier0} * counter[0];
            const std::uint64_t product1 = std::uint64_t{kMultiplier1} * counter[2];
            counter = {static_cast<std::uint32_t>(product1 >> 32) ^ counter[1] ^ key[0],
                       static_cast<std::uint32_t>(product1),
                       static_cast<std::uint32_t>(product0 >> 32) ^ counter[3] ^ key[1],
                       static_cast<std::uint32_t>(product0)};
        }
        return counter;
    }

    // A 64-bit seed as a key: low 32 bits first.
    static constexpr Key keyFromSeed(std::uint64_t seed) {
        return {static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
    }

    // The 53-bit integer made of all of word 0 and the upper 21 bits of word 1, scaled into
    // [0, 1). Words 2 and 3 are not used.
    static constexpr double uniform(const Block& block) {
        const std::uint64_t bits = (std::uint64_t{block[0]} << 21) | (block[1] >> 11);
        return static_cast<double>(bits) * 0x1.0p-53;
    }
};

} // namespace kivo::engine
