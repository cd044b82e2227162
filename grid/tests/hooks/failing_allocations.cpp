#include "grid/tests/hooks/failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> failingFrom{0}; // 0: none fails

} // namespace

namespace kivo::grid::test {

void failAllocationsFrom(std::size_t bytes) {
    failingFrom.store(bytes);
}

} // namespace kivo::grid::test

void* operator new(std::size_t size) {
    const std::size_t from = failingFrom.load();
    if (from != 0 && size >= from)
        throw std::bad_alloc();
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
