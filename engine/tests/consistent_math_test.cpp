/*
 * Pins the engine's exp, log, log1p, expm1 and pow to exact bits and checks that those bits do not
 * depend on vector width. Function picks what is tested: scalar runs the one-value form, inVectors
 * the SLEEF form of one width, and randomArguments supplies inputs for both. Known answers fix the
 * bits, the width tests tie the vector and in-place forms to the scalar one, and the last test
 * measures accuracy against long double. Bit patterns are compared as integers, so 0.0 and -0.0
 * count as different.
 */
#include "engine/consistent_math.h"

#include "engine/tests/support/special_values.h"

#include <gtest/gtest.h>

#include <sleef.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace consistent = kivo::engine::consistent;
using kivo::engine::testing::kInf;
using kivo::engine::testing::kNan;

namespace {

// The enumerator's value is added to the seed in randomArguments, so reordering the list changes
// the arguments each function is tested with.
enum class Function { Exp, Log, Log1p, Expm1, Pow };

const char* nameOf(Function f) {
    switch (f) {
    case Function::Exp:
        return "exp";
    case Function::Log:
        return "log";
    case Function::Log1p:
        return "log1p";
    case Function::Expm1:
        return "expm1";
    case Function::Pow:
        return "pow";
    }
    return "";
}

// y is used by Pow alone. The NaN after the switch is reached only for a value outside the
// enumeration.
double scalar(Function f, double x, double y) {
    switch (f) {
    case Function::Exp:
        return consistent::exp(x);
    case Function::Log:
        return consistent::log(x);
    case Function::Log1p:
        return consistent::log1p(x);
    case Function::Expm1:
        return consistent::expm1(x);
    case Function::Pow:
        return consistent::pow(x, y);
    }
    return kNan;
}

// Known answers, bit-exact: the results every processor must give. Values where the C library
// rounds differently (it is often correctly rounded, these are within 1 ulp) show that these
// are the engine's own functions.
TEST(ConsistentMath, KnownAnswersBitForBit) {
    struct Case {
        Function f;
        double x;
        double y;
        double expected;
    };
    // Several rows sit at the ends of a range: exp(709.7) is still finite while exp(710)
    // overflows, 0x1p-1074 is the smallest positive double, and expm1(-40) is exactly -1 because
    // e^-40, about 4e-18, is lost next to 1.
    const Case cases[] = {
        {Function::Exp, 0.0, 0, 1.0},
        {Function::Exp, 1.0, 0, 0x1.5bf0a8b14576ap+1},
        {Function::Exp, -0x1.6553b876dfedfp-2, 0, 0x1.692db5adb369p-1},
        {Function::Exp, 0x1.2d0ceb78f661cp-2, 0, 0x1.577eacc382fd2p+0},
        {Function::Exp, 709.7, 0, 0x1.d75ae7a50ee14p+1023},
        {Function::Exp, -745.2, 0, 0.0},
        {Function::Exp, 710.0, 0, kInf},
        {Function::Exp, -kInf, 0, 0.0},
        {Function::Log, 1.0, 0, 0.0},
        {Function::Log, 1e-12, 0, -0x1.ba18a998fffap+4},
        {Function::Log, 0.02425, 0, -0x1.dc134a0d28448p+1},
        {Function::Log, 0x1p-1074, 0, -0x1.74385446d71c3p+9},
        {Function::Log, 0.0, 0, -kInf},
        {Function::Log1p, -0.999999999999, 0, -0x1.ba18c0cb51d2ap+4},
        {Function::Log1p, -0.02425, 0, -0x1.92356f9678dfbp-6},
        {Function::Log1p, 0.04, 0, 0x1.414bcc0a36658p-5},
        {Function::Log1p, 1e-20, 0, 1e-20},
        {Function::Log1p, -1.0, 0, -kInf},
        {Function::Log1p, 1e308, 0, kInf},
        {Function::Expm1, 0.038, 0, 0x1.3d49485180449p-5},
        {Function::Expm1, 1.0, 0, 0x1.b7e151628aed3p+0},
        {Function::Expm1, -40.0, 0, -1.0},
        {Function::Expm1, -kInf, 0, -1.0},
        {Function::Pow, 0.99, 37, 0x1.60ff7878212b8p-1},
        {Function::Pow, 0.99, 1, 0.99},
        {Function::Pow, 1.01, 120, 0x1.a67313e82ba2dp+1},
        {Function::Pow, 2.0, 10, 1024.0},
        {Function::Pow, 0.5, -3, 8.0},
        {Function::Pow, 0.9, 0.5, 0x1.e5b9d136c6d96p-1},
        {Function::Pow, kNan, 0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.f)) + " of " + std::to_string(c.x) + ", " +
                     std::to_string(c.y));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(scalar(c.f, c.x, c.y)),
                  std::bit_cast<std::uint64_t>(c.expected));
    }
    // NaN results are tested with isnan, as their sign and payload bits are not pinned here.
    EXPECT_TRUE(std::isnan(consistent::log(-1.0)));
    EXPECT_TRUE(std::isnan(consistent::exp(kNan)));
    EXPECT_TRUE(std::isnan(consistent::log1p(-2.0)));
}

// Random arguments of one function over the ranges where its result is finite and normal, and
// a little beyond.
struct Arguments {
    std::vector<double> x;
    // Same length as x, because inVectors reads both at the same index; zero except for Pow.
    std::vector<double> y;
};

Arguments randomArguments(Function f, std::size_t count) {
    // A fixed seed per function repeats the same engine sequence on every run. The standard leaves
    // the distributions' algorithms open, so another standard library may draw other arguments;
    // the tests compute their expected results from whatever was drawn.
    std::mt19937_64 random(0x5EEF + static_cast<unsigned>(f));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> binade(-1070, 1020);
    Arguments a{std::vector<double>(count), std::vector<double>(count, 0.0)};
    for (std::size_t i = 0; i < count; ++i) {
        // Every other argument is drawn near the values a study meets.
        const bool typical = i % 2 == 0;
        switch (f) {
        case Function::Exp:
            // Typical values lie in -2 to 2. The wide range, -760 to 740, passes both ends: exp
            // falls to 0 below about -745.1 and overflows above about 709.78.
            a.x[i] = typical ? 4.0 * unit(random) - 2.0 : 1500.0 * unit(random) - 760.0;
            break;
        case Function::Log:
            // The wide draw scales a value in 1 to 2 by a power of two from -1070 to 1020, so it
            // covers subnormal inputs too.
            a.x[i] = typical ? 1e-12 + 0.03 * unit(random)
                             : std::ldexp(1.0 + unit(random), binade(random));
            break;
        // Typical arguments lie between -1 and -0.97. The wide ones stay below 2^1016, about
        // 7e305; about half of them are so small before the subtraction that they become exactly
        // -1, whose result is -infinity.
        case Function::Log1p:
            // log1p is within 1 ulp up to 1e307 and overflows above.
            a.x[i] = typical ? -(0.97 + 0.03 * unit(random))
                             : std::ldexp(1.0 + unit(random), binade(random) - 5) - 1.0;
            break;
        case Function::Expm1:
            a.x[i] = typical ? 0.4 * unit(random) - 0.2 : 800.0 * unit(random) - 60.0;
            break;
        case Function::Pow:
            // Typical powers have a base from 0.5 to 1.1 and a whole exponent from 0 to 149. Wide
            // ones add fractional and negative exponents, up to 300 in size, so some overflow or
            // vanish.
            a.x[i] = typical ? 0.5 + 0.6 * unit(random) : 10.0 * unit(random);
            a.y[i] = typical ? std::floor(150.0 * unit(random)) : 600.0 * unit(random) - 300.0;
            break;
        }
    }
    return a;
}

#if defined(__x86_64__) && defined(__GNUC__)

// SLEEF's wider non-FMA forms, declared here since its header offers them only to programs built
// for those processors; each is called only after the processor is known to run it.
extern "C" {
// C linkage carries no types, so the linker cannot catch a declaration that differs from the
// library's. The non-FMA forms matter because a fused multiply-add rounds once where separate
// steps round twice, which can change the last bit.
__m256d Sleef_cinz_expd4_u10avx(__m256d);
__m256d Sleef_cinz_logd4_u10avx(__m256d);
__m256d Sleef_cinz_log1pd4_u10avx(__m256d);
__m256d Sleef_cinz_expm1d4_u10avx(__m256d);
__m256d Sleef_cinz_powd4_u10avx(__m256d, __m256d);
__m512d Sleef_cinz_expd8_u10avx512fnofma(__m512d);
__m512d Sleef_cinz_logd8_u10avx512fnofma(__m512d);
__m512d Sleef_cinz_log1pd8_u10avx512fnofma(__m512d);
__m512d Sleef_cinz_expm1d8_u10avx512fnofma(__m512d);
__m512d Sleef_cinz_powd8_u10avx512fnofma(__m512d, __m512d);
}

// Applies one function to all arguments, `Lanes` at a time. Always inlined into its caller, so it
// is compiled for the caller's processor (and the vector calling convention GCC warns about is
// the caller's).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <std::size_t Lanes, auto Exp, auto Log, auto Log1p, auto Expm1, auto Pow>
[[gnu::always_inline]] inline std::vector<double> inVectors(Function f, const Arguments& a) {
    using Vector [[gnu::vector_size(Lanes * sizeof(double))]] = double;
    std::vector<double> out(a.x.size());
    // Only full vectors are computed, and a remainder would stay 0 in out: 1003 arguments at 8
    // lanes would leave the last 3 uncomputed. Callers therefore need a count divisible by Lanes.
    for (std::size_t i = 0; i + Lanes <= a.x.size(); i += Lanes) {
        Vector x;
        Vector y;
        // memcpy loads without requiring alignment; the storage of a.x need not be aligned to the
        // 32 or 64 bytes the wider types expect.
        std::memcpy(&x, &a.x[i], sizeof x);
        std::memcpy(&y, &a.y[i], sizeof y);
        const Vector r = f == Function::Exp     ? Exp(x)
                         : f == Function::Log   ? Log(x)
                         : f == Function::Log1p ? Log1p(x)
                         : f == Function::Expm1 ? Expm1(x)
                                                : Pow(x, y);
        std::memcpy(&out[i], &r, sizeof r);
    }
    return out;
}
#pragma GCC diagnostic pop

std::vector<double> sse2(Function f, const Arguments& a) {
    return inVectors<2, Sleef_cinz_expd2_u10sse2, Sleef_cinz_logd2_u10sse2,
                     Sleef_cinz_log1pd2_u10sse2, Sleef_cinz_expm1d2_u10sse2,
                     Sleef_cinz_powd2_u10sse2>(f, a);
}

// The attribute lets this one function use the instruction set while the rest of the file keeps
// the baseline, so the other tests still run on older processors.
[[gnu::target("sse4.1")]] std::vector<double> sse4(Function f, const Arguments& a) {
    return inVectors<2, Sleef_cinz_expd2_u10sse4, Sleef_cinz_logd2_u10sse4,
                     Sleef_cinz_log1pd2_u10sse4, Sleef_cinz_expm1d2_u10sse4,
                     Sleef_cinz_powd2_u10sse4>(f, a);
}

[[gnu::target("avx")]] std::vector<double> avx(Function f, const Arguments& a) {
    return inVectors<4, Sleef_cinz_expd4_u10avx, Sleef_cinz_logd4_u10avx, Sleef_cinz_log1pd4_u10avx,
                     Sleef_cinz_expm1d4_u10avx, Sleef_cinz_powd4_u10avx>(f, a);
}

[[gnu::target("avx512f")]] std::vector<double> avx512(Function f, const Arguments& a) {
    return inVectors<8, Sleef_cinz_expd8_u10avx512fnofma, Sleef_cinz_logd8_u10avx512fnofma,
                     Sleef_cinz_log1pd8_u10avx512fnofma, Sleef_cinz_expm1d8_u10avx512fnofma,
                     Sleef_cinz_powd8_u10avx512fnofma>(f, a);
}

// The vector forms give exactly the bits of the one-value form, in every width this processor
// runs (the count of arguments is a multiple of every width).
TEST(ConsistentMath, EveryVectorWidthGivesTheScalarBits) {
    struct Width {
        const char* name;
        bool runs;
        // Storing the pointer executes nothing, but the call does, so runs must be tested first;
        // an unsupported instruction would end the process.
        std::vector<double> (*apply)(Function, const Arguments&);
    };
    const Width widths[] = {
        {"SSE2", true, sse2},
        {"SSE4.1", __builtin_cpu_supports("sse4.1") != 0, sse4},
        {"AVX", __builtin_cpu_supports("avx") != 0, avx},
        {"AVX-512F", __builtin_cpu_supports("avx512f") != 0, avx512},
    };
    for (const Function f :
         {Function::Exp, Function::Log, Function::Log1p, Function::Expm1, Function::Pow}) {
        const Arguments a = randomArguments(f, 40000);
        std::vector<std::uint64_t> expected(a.x.size());
        for (std::size_t i = 0; i < a.x.size(); ++i)
            expected[i] = std::bit_cast<std::uint64_t>(scalar(f, a.x[i], a.y[i]));
        for (const Width& width : widths) {
            if (!width.runs)
                continue;
            SCOPED_TRACE(std::string(nameOf(f)) + " in " + width.name);
            const std::vector<double> got = width.apply(f, a);
            // Differences are counted and reported once, so a failure gives one message per width
            // rather than up to 40000.
            std::size_t differing = 0;
            for (std::size_t i = 0; i < got.size(); ++i)
                differing += std::bit_cast<std::uint64_t>(got[i]) != expected[i] ? 1 : 0;
            EXPECT_EQ(differing, 0u);
        }
    }
}

#endif

TEST(ConsistentMath, ExpInPlaceGivesTheBitsOfExpForEveryLength) {
    const Arguments a = randomArguments(Function::Exp, 1001);
    // Odd lengths leave values over after full vectors of 2, 4 or 8 lanes (1001 = 8 x 125 + 1),
    // and 0 checks empty input.
    for (const std::size_t length : {0u, 1u, 2u, 3u, 8u, 1001u}) {
        SCOPED_TRACE(length);
        std::vector<double> values(a.x.begin(), a.x.begin() + static_cast<long>(length));
        // Index 2 exists only from length 3. The NaN sits among ordinary values and must come out
        // with the bits exp gives it.
        if (length >= 3)
            values[2] = kNan;
        const std::vector<double> arguments = values;
        consistent::expInPlace(values);
        for (std::size_t i = 0; i < length; ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(values[i]),
                      std::bit_cast<std::uint64_t>(consistent::exp(arguments[i])));
    }
}

// Within 1 ulp of the correctly rounded result, measured against the extended-precision
// functions, so each name is wired to the function it says.
TEST(ConsistentMath, WithinOneUlpOfTheExactResult) {
    for (const Function f :
         {Function::Exp, Function::Log, Function::Log1p, Function::Expm1, Function::Pow}) {
        SCOPED_TRACE(nameOf(f));
        const Arguments a = randomArguments(f, 4000);
        std::size_t outside = 0;
        for (std::size_t i = 0; i < a.x.size(); ++i) {
            // Widening first selects the long double overloads below; with double arguments the
            // reference would be no more precise than the result under test.
            const long double x = a.x[i];
            const long double y = a.y[i];
            const long double precise = f == Function::Exp     ? std::exp(x)
                                        : f == Function::Log   ? std::log(x)
                                        : f == Function::Log1p ? std::log1p(x)
                                        : f == Function::Expm1 ? std::expm1(x)
                                                               : std::pow(x, y);
            const double rounded = static_cast<double>(precise);
            const double got = scalar(f, a.x[i], a.y[i]);
            // Overflowed, zero and subnormal results are left out, as the bound is checked for
            // normal results only: exp(720) becomes infinity as a double and exp(-750) becomes 0.
            if (!std::isfinite(rounded) || rounded == 0.0 ||
                std::fabs(rounded) < std::numeric_limits<double>::min())
                continue;
            // The step to the next larger magnitude, for example 2^-52 at 1.0. A result exactly
            // one step away still passes.
            const double ulp = std::nextafter(std::fabs(rounded), kInf) - std::fabs(rounded);
            outside += std::fabs(got - rounded) > ulp ? 1 : 0;
        }
        EXPECT_EQ(outside, 0u);
    }
}

} // namespace
