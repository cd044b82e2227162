#include "engine/freed_memory.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace kivo::engine {

namespace {

// The C library's own ceiling for the size it moves to the heap as a program frees blocks.
constexpr int kHeapBlocksUpTo = 32 << 20;
constexpr int kKeptFreeHeap = static_cast<int>(kKeptFreedHeapBytes);

} // namespace

bool keepFreedMemory() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // Fixing both also stops the library from moving the first one as blocks are freed.
    return mallopt(M_MMAP_THRESHOLD, kHeapBlocksUpTo) == 1 &&
           mallopt(M_TRIM_THRESHOLD, kKeptFreeHeap) == 1;
#else
    return false;
#endif
}

void returnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace kivo::engine
