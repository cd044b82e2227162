/*
 * Draws test values with many ties and edge cases. The randomness comes from the generator passed
 * in, so the same seed gives the same sequence. The vector form calls the single-value form once
 * per element; how many draws a value takes depends on its shape and on the branch chosen.
 */
#include "engine/tests/support/tie_heavy_values.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kivo::engine::testing {

namespace {

// 1 + k / 1024 for a random k below 1024, times 2^exponent.
double spread(std::mt19937_64& random, int lowestExponent, int binades) {
    const double mantissa = 1.0 + static_cast<double>(random() % 1024) / 1024.0;
    // The exponent stops at lowestExponent + binades - 1: spread(random, 0, 40) stays below 2^40.
    return std::ldexp(mantissa, lowestExponent + static_cast<int>(random() % binades));
}

} // namespace

double tieHeavyValue(ValueShape shape, std::mt19937_64& random) {
    using Limits = std::numeric_limits<double>;
    // Drawn even for shapes that ignore the sign.
    const double sign = random() % 2 == 0 ? 1.0 : -1.0;
    switch (shape) {
    case ValueShape::LapsedFunds:
        return random() % 10 < 7 ? 0.0 : spread(random, 0, 40);
    case ValueShape::Margins:
        return random() % 10 == 0 ? 0.0 : sign * spread(random, -30, 50);
    case ValueShape::SmallIntegers:
        return static_cast<double>(static_cast<int>(random() % 7) - 3);
    case ValueShape::SignedZeros:
        if (random() % 20 == 0)
            return sign * (random() % 2 == 0 ? Limits::denorm_min() : 1e300);
        // -1.0 * 0.0 gives -0.0, equal to +0.0 under == but different in its bits.
        return sign * 0.0;
    case ValueShape::Extremes: {
        const double extremes[] = {Limits::infinity(), Limits::max(),        1.0,
                                   Limits::min(),      Limits::denorm_min(), 0.0};
        return sign * extremes[random() % std::size(extremes)];
    }
    case ValueShape::UlpCluster: {
        if (random() % 100 == 0)
            return sign * 1e12;
        // Neighbouring positive doubles have consecutive bit patterns, so this lands 0 to 63 steps
        // above 1000.
        const auto bits = std::bit_cast<std::uint64_t>(1000.0) + random() % 64;
        return std::bit_cast<double>(bits);
    }
    case ValueShape::AnyBits: {
        const double value = std::bit_cast<double>(random());
        // Infinities pass through; a NaN is replaced by a finite value.
        return std::isnan(value) ? sign * spread(random, -1000, 2000) : value;
    }
    }
    return 0.0;
}

std::vector<double> tieHeavyValues(ValueShape shape, std::size_t count, std::mt19937_64& random) {
    std::vector<double> values(count);
    for (double& value : values)
        value = tieHeavyValue(shape, random);
    return values;
}

} // namespace kivo::engine::testing
