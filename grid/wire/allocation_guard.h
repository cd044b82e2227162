#pragma once

// One step of a connection's work on a daemon's event loop, run so that an allocation that fails
// in it ends at most that connection: an exception that passes through Qt's event loop ends the
// whole program, and every other connection with it.

#include <functional>

namespace kivo::grid {

// Runs `step`; false when an allocation in it failed, the step then having stopped part way.
bool runsWithinMemory(const std::function<void()>& step);

} // namespace kivo::grid
