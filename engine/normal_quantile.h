#pragma once

namespace kivo::engine {

// The standard normal quantile of p by Acklam's rational approximation (no refinement step).
// Throws std::invalid_argument unless 0 < p < 1.
double normalQuantile(double p);

} // namespace kivo::engine
