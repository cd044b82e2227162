#include "engine/huge_pages.h"

#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kivo::engine {

namespace {

// Whether mapping pages in at once is worth a call of its own.
constexpr std::size_t kPopulateFrom = std::size_t{64} << 10;

#if defined(__linux__)
// Whether every page of the page-aligned range [from, to) is mapped in: storage the process
// freed and takes again. Asking is a cheap look at the page tables; mapping in pages that are
// there already walks them page by page, which costs more than the first use of the buffer.
bool allMappedIn(std::uintptr_t from, std::uintptr_t to, std::uintptr_t page) {
    std::array<unsigned char, 1024> mapped{};
    for (std::uintptr_t at = from; at < to;) {
        const std::uintptr_t end = std::min(to, at + mapped.size() * page);
        if (mincore(reinterpret_cast<void*>(at), end - at, mapped.data()) != 0)
            return false;
        const auto pages = static_cast<std::ptrdiff_t>((end - at) / page);
        if (!std::all_of(mapped.begin(), mapped.begin() + pages,
                         [](unsigned char state) { return (state & 1) != 0; }))
            return false;
        at = end;
    }
    return true;
}
#endif

} // namespace

void prepareFreshPages(void* data, std::size_t bytes) {
#if defined(__linux__)
    static const auto kPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = begin & ~(kPage - 1);
    const std::uintptr_t to = (begin + bytes + kPage - 1) & ~(kPage - 1);
    if (bytes < kPopulateFrom || allMappedIn(from, to, kPage))
        return;
#if defined(MADV_HUGEPAGE)
    // A refusal (an old kernel, huge pages switched off) leaves ordinary pages faulted in one by
    // one, which work too.
    constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (first < last)
        static_cast<void>(madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
#endif
#if defined(MADV_POPULATE_WRITE)
    static_cast<void>(madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE));
#endif
#else
    static_cast<void>(data);
    static_cast<void>(bytes);
#endif
}

} // namespace kivo::engine
