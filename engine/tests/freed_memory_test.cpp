#include "engine/freed_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

// AddressSanitizer's allocator takes the C library's place and ignores its settings.
#if defined(__SANITIZE_ADDRESS__)
#define KIVO_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_ADDRESS_SANITIZER
#endif
#endif

namespace kivo::engine {
namespace {

#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)

// The free memory the process holds after a block of `bytes` was touched and freed.
std::size_t freeHeapAfterFreeing(std::size_t bytes) {
    {
        const auto block = std::make_unique<char[]>(bytes);
        std::memset(block.get(), 1, bytes);
    }
    return mallinfo2().fordblks;
}

TEST(FreedMemory, FreedStudyBlocksStayWithTheProcessAndTheLargestAreGivenBack) {
#ifdef KIVO_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer's allocator replaces the C library's: mallopt has no effect "
                    "and mallinfo2 does not see its heap";
#endif
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    ASSERT_TRUE(keepFreedMemory());
    struct Case {
        std::size_t bytes;
        bool kept;
    };
    // A 1-pair study's blocks, a larger study's, and a block that is still given back on its own
    // (after the smaller ones, so the heap holds less than it).
    for (const Case& c : {Case{2 * kMiB, true}, Case{24 * kMiB, true}, Case{48 * kMiB, false}}) {
        EXPECT_EQ(freeHeapAfterFreeing(c.bytes) >= c.bytes, c.kept) << c.bytes / kMiB << " MiB";
    }
}

#else

TEST(FreedMemory, ReportsThatTheLibraryHasNoSettings) {
    EXPECT_FALSE(keepFreedMemory());
}

#endif

} // namespace
} // namespace kivo::engine
