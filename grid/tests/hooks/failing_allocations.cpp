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

// Every form of new and delete that takes no alignment is replaced, so that memory always comes
// from malloc and goes back to free: a sanitizer then never sees one form's block freed by
// another's.
void* operator new(std::size_t size) {
    const std::size_t from = failingFrom.load();
    if (from != 0 && size >= from)
        throw std::bad_alloc();
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
