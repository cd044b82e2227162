#pragma once

// exp, log, log1p, expm1 and pow for every result of a study. The C library picks its own
// versions of these by processor features when a program loads, and they differ in the last
// bit, so a study split over a grid of mixed machines would depend on which machine computed
// which pairs. These versions use only correctly rounded additions, multiplications and
// divisions, without fused multiply-adds, in a fixed order: every x86-64 processor, and every
// vector width of `expInPlace`, gives the same bits. They are within 1.0 ulp of the exact value
// (log1p for arguments up to 1e307; it gives infinity above).
// sqrt and fma need no such care: they are correctly rounded everywhere.
#include <span>

namespace kivo::engine::consistent {

double exp(double x);
double log(double x);
double log1p(double x);
double expm1(double x);
double pow(double x, double y);

// Replaces every value by its exponential, several at a time; each result has exactly the bits
// of `exp` of that value.
void expInPlace(std::span<double> values);

} // namespace kivo::engine::consistent
