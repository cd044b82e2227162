#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace kivo::storage::testing {

// A line of /proc/self/status in kB, such as "VmRSS" or "VmHWM".
std::optional<std::int64_t> statusKilobytes(const QByteArray& key);

// Starts the process's peak resident size ("VmHWM") afresh; false where the system cannot.
bool resetPeakResidentSize();

} // namespace kivo::storage::testing
