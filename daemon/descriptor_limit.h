#pragma once

// The descriptors a Tessaro daemon may open, and the connections it keeps within them: a
// connection beyond them could not be accepted, and a server that retries a failing accept spins.

#include <cstdint>

namespace kivo::grid {

// The descriptors a daemon needs besides its connections: the listening socket, the standard
// streams, the event loop's own, the files that job preparations and tasks open, a registration.
inline constexpr std::uint64_t reservedDescriptors = 64;

// Raises this process's soft limit of open descriptors to its hard limit, as far as it may, and
// returns the soft limit then; 0 when there is none.
std::uint64_t raiseDescriptorLimit();

// `wanted` connections, but no more than `descriptors` (0: no limit) leave beside the reserved
// ones, and at least one.
int connectionsWithin(std::uint64_t descriptors, int wanted);

} // namespace kivo::grid
