#pragma once

#include <limits>

namespace kivo::engine::testing {

// The non-finite inputs every argument check of the engine must refuse.
inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace kivo::engine::testing
