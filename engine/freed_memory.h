#pragma once

namespace kivo::engine {

// Asks the C library to keep memory that a study frees for the process's later allocations,
// instead of giving it back to the system and faulting it in again for the next study. Where a
// first touch of a page is costly (virtual machines fault in every page through the host), a
// small study otherwise spends most of its time on the pages of its blocks and paths. Blocks of
// up to 32 MiB come from the heap, and up to 64 MiB of freed heap is kept; larger buffers are
// still mapped and unmapped on their own. Called once by a program before it runs studies; only a
// hint: returns false where the C library has no such settings or refuses them, and memory then
// works as before.
bool keepFreedMemory();

} // namespace kivo::engine
