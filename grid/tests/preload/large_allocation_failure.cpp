// Loaded into a program with LD_PRELOAD, it makes every allocation of at least
// KIVO_FAIL_ALLOCATIONS_FROM bytes fail, as on a machine whose memory has run out, while smaller
// ones succeed: a test sees what the program does when its largest allocation fails.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// Read on each call: getenv allocates nothing, and the first allocations come before any
// constructor of this module could run.
bool fails(std::size_t size) {
    const char* from = std::getenv("KIVO_FAIL_ALLOCATIONS_FROM");
    if (from == nullptr || size < std::strtoull(from, nullptr, 10))
        return false;
    errno = ENOMEM;
    return true;
}

} // namespace

extern "C" {

void* malloc(std::size_t size) {
    return fails(size) ? nullptr : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    return count != 0 && fails(count * size) ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    return fails(size) ? nullptr : __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    return fails(size) ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** pointer, std::size_t alignment, std::size_t size) {
    if (fails(size))
        return ENOMEM;
    *pointer = __libc_memalign(alignment, size);
    return *pointer != nullptr ? 0 : ENOMEM;
}

} // extern "C"
