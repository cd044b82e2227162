/*
 * Turns a probability into a standard normal quantile as a ratio of two polynomials, chosen by
 * where p lies. The two tails share one pair of tables, with the sign turned for the upper one,
 * and the centre has its own pair. Coefficient order matters, because horner() starts from the
 * highest power.
 */
#include "engine/normal_quantile.h"

#include "engine/consistent_math.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace kivo::engine {

namespace {

// Acklam's published coefficients, highest power first.
constexpr std::array<double, 6> kCentralNumerator{-3.969683028665376e+01, 2.209460984245205e+02,
                                                  -2.759285104469687e+02, 1.383577518672690e+02,
                                                  -3.066479806614716e+01, 2.506628277459239e+00};
constexpr std::array<double, 6> kCentralDenominator{-5.447609879822406e+01, 1.615858368580409e+02,
                                                    -1.556989798598866e+02, 6.680131188771972e+01,
                                                    -1.328068155288572e+01, 1.0};
constexpr std::array<double, 6> kTailNumerator{-7.784894002430293e-03, -3.223964580411365e-01,
                                               -2.400758277161838e+00, -2.549732539343734e+00,
                                               4.374664141464968e+00,  2.938163982698783e+00};
constexpr std::array<double, 5> kTailDenominator{7.784695709041462e-03, 3.224671290700398e-01,
                                                 2.445134137142996e+00, 3.754408661907416e+00, 1.0};

// Both breaks belong to the central formula, as the tail tests are strict.
constexpr double kLowBreak = 0.02425;
constexpr double kHighBreak = 0.97575;

// Coefficients 2, 3, 4 at x = 5 give 2 * 5 + 3 = 13, then 13 * 5 + 4 = 69. Each fma step rounds
// once.
template <std::size_t N> double horner(const std::array<double, N>& coefficients, double x) {
    double value = coefficients[0];
    for (std::size_t i = 1; i < N; ++i)
        value = std::fma(value, x, coefficients[i]);
    return value;
}

} // namespace

double normalQuantile(double p) {
    // Negated so that NaN throws too.
    if (!(p > 0.0 && p < 1.0))
        throw std::invalid_argument("normal quantile needs p in (0, 1)");
    if (p < kLowBreak) {
        const double t = std::sqrt(-2.0 * consistent::log(p));
        return horner(kTailNumerator, t) / horner(kTailDenominator, t);
    }
    if (p > kHighBreak) {
        // log1p(-p) is log(1 - p) without rounding 1 - p first, which keeps precision near 1.
        const double t = std::sqrt(-2.0 * consistent::log1p(-p));
        return -horner(kTailNumerator, t) / horner(kTailDenominator, t);
    }
    // r is the same for p and 1 - p, so only s carries the sign; p = 0.5 gives 0.
    const double s = p - 0.5;
    const double r = s * s;
    return s * horner(kCentralNumerator, r) / horner(kCentralDenominator, r);
}

} // namespace kivo::engine
