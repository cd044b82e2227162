#pragma once

#include <cstdint>

namespace kivo::grid::test {

// Bit patterns of doubles that a codec could change on the way: every one must come back exactly.
inline constexpr std::uint64_t doublePatterns[] = {
    0x8000000000000000, // -0.0
    0x7ff8deadbeef1234, // quiet NaN with a payload
    0x7ff8000000000abc, // quiet NaN with a small payload
    0xfff8000000000001, // negative quiet NaN with a payload
    0xfff0000000000001, // negative signalling NaN
    0x7ff0000000000001, // signalling NaN
    0x7ff8000000000000, // the canonical NaN
    0x7ff0000000000000, // infinity
    0xfff0000000000000, // -infinity
    0x0000000000000001, // the smallest subnormal
    0x7fefffffffffffff, // the largest finite double
    0x3ff0000000000000, // 1.0, a double that holds an integer
};

} // namespace kivo::grid::test
