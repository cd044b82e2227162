#pragma once

#include <cstdint>

namespace kivo::engine {

// The freed heap an allocator arena keeps for later allocations once keepFreedMemory took effect.
inline constexpr std::uint64_t kKeptFreedHeapBytes = std::uint64_t{64} << 20;

// Asks the C library to keep memory that a study frees for the process's later allocations,
// instead of giving it back to the system and faulting it in again for the next study. Where a
// first touch of a page is costly (virtual machines fault in every page through the host), a
// small study otherwise spends most of its time on the pages of its blocks and paths. Blocks of
// up to 32 MiB come from the heap, and up to 64 MiB of freed heap is kept; larger buffers are
// still mapped and unmapped on their own. Called once by a program before it runs studies; only a
// hint: returns false where the C library has no such settings or refuses them, and memory then
// works as before.
bool keepFreedMemory();

// Gives what every thread freed and its allocator arena kept back to the system. A thread's arena
// serves that thread alone: once a study's threads have done their part, what they kept is of no
// use to the next phase, run on another thread. Only a hint, where the C library has such a call.
void returnFreedMemory();

} // namespace kivo::engine
