#include "engine/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kivo::engine {

namespace {

// Whether mapping pages in at once is worth a call of its own.
constexpr std::size_t kPopulateFrom = std::size_t{64} << 10;

} // namespace

void prepareFreshPages(void* data, std::size_t bytes) {
#if defined(__linux__)
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // A refusal (an old kernel, huge pages switched off) leaves ordinary pages faulted in one by
    // one, which work too.
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (first < last)
        static_cast<void>(madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
#endif
#if defined(MADV_POPULATE_WRITE)
    static const auto kPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (bytes >= kPopulateFrom) {
        const std::uintptr_t from = begin & ~(kPage - 1);
        const std::uintptr_t to = (begin + bytes + kPage - 1) & ~(kPage - 1);
        static_cast<void>(madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE));
    }
#endif
#else
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
}

} // namespace kivo::engine
