#pragma once

#include <array>
#include <cstddef>
#include <random>
#include <vector>

// Values shaped like the columns that percentiles and order statistics meet: funds that are
// mostly zeros after lapses, margins of both signs over many binades, runs of ties, signed zeros,
// extremes and values a few units in the last place apart. No NaN.
namespace kivo::engine::testing {

enum class ValueShape {
    LapsedFunds,   // mostly +0, then positive values over forty binades
    Margins,       // both signs from 1e-9 to 1e6, some zeros
    SmallIntegers, // -3 .. 3: nothing but ties
    SignedZeros,   // -0 and +0 with a few tiny and huge values
    Extremes,      // infinities, the largest, smallest normal and subnormal values, zeros
    UlpCluster,    // within 64 units in the last place of 1000, with rare far outliers
    AnyBits,       // any bit pattern but NaN
};

inline constexpr std::array<ValueShape, 7> kValueShapes{
    ValueShape::LapsedFunds, ValueShape::Margins,  ValueShape::SmallIntegers,
    ValueShape::SignedZeros, ValueShape::Extremes, ValueShape::UlpCluster,
    ValueShape::AnyBits};

double tieHeavyValue(ValueShape shape, std::mt19937_64& random);

// `count` values of `shape`.
std::vector<double> tieHeavyValues(ValueShape shape, std::size_t count, std::mt19937_64& random);

} // namespace kivo::engine::testing
