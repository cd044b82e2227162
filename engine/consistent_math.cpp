/*
 * Binds each scalar function to one named SLEEF routine, so the C library has no choice to make,
 * and exponentiates spans in pairs on x86-64.
 */
#include "engine/consistent_math.h"

#include <cstddef>

#include <sleef.h>

namespace kivo::engine::consistent {

double exp(double x) {
    return Sleef_cinz_expd1_u10purec(x);
}

double log(double x) {
    return Sleef_cinz_logd1_u10purec(x);
}

double log1p(double x) {
    return Sleef_cinz_log1pd1_u10purec(x);
}

double expm1(double x) {
    return Sleef_cinz_expm1d1_u10purec(x);
}

double pow(double x, double y) {
    return Sleef_cinz_powd1_u10purec(x, y);
}

void expInPlace(std::span<double> values) {
    std::size_t i = 0;
#if defined(__x86_64__)
    // Two lanes of SSE2, which every x86-64 processor has.
    for (; i + 2 <= values.size(); i += 2)
        _mm_storeu_pd(&values[i], Sleef_cinz_expd2_u10sse2(_mm_loadu_pd(&values[i])));
#endif
    // Takes what the pairs leave: the fifth of five values, or the whole span on other processors.
    for (; i < values.size(); ++i)
        values[i] = exp(values[i]);
}

} // namespace kivo::engine::consistent
