#pragma once

// Allocations through operator new that fail on demand, as on a machine whose memory has run out.
// The source replaces the global operator new of the test program it is built into.

#include <cstddef>

namespace kivo::grid::test {

// From now on every allocation through operator new of at least `bytes` throws std::bad_alloc in
// this process; 0 lets every one through again.
void failAllocationsFrom(std::size_t bytes);

} // namespace kivo::grid::test
