/*
 * Records the range and the thread of each call that a split makes, then checks the chunk bounds,
 * the choice of thread and the default thread count.
 */
#include "engine/trial_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using kivo::engine::forEachTrialChunk;

namespace {

using Chunks = std::vector<std::pair<std::size_t, std::size_t>>;

// The chunks end up sorted while the threads stay in the order of recording, so equal indices need
// not belong to the same call.
struct Recorded {
    Chunks chunks;
    std::vector<std::thread::id> threads;
};

Recorded record(std::size_t trials, unsigned threads) {
    Recorded recorded;
    std::mutex mutex;
    // Calls may overlap, hence the lock. The code after the split needs none, since the workers
    // are joined before it returns.
    forEachTrialChunk(trials, threads, [&](std::size_t begin, std::size_t end) {
        const std::lock_guard lock(mutex);
        recorded.chunks.emplace_back(begin, end);
        recorded.threads.push_back(std::this_thread::get_id());
    });
    std::sort(recorded.chunks.begin(), recorded.chunks.end());
    return recorded;
}

TEST(TrialSplit, CeilSizedChunksStoppingAtTheFirstEmptyOne) {
    struct Case {
        std::size_t trials;
        unsigned threads;
        Chunks expected;
    };
    // Five trials on four threads give chunks of ceil(5 / 4) = 2, so three chunks cover them. No
    // trials still give one call, with an empty range.
    const Case cases[] = {
        {10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {5, 4, {{0, 2}, {2, 4}, {4, 5}}},
        {3, 8, {{0, 1}, {1, 2}, {2, 3}}},
        {10, 1, {{0, 10}}},
        {0, 4, {{0, 0}}},
        {1, 4, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.trials << " trials on " << c.threads);
        EXPECT_EQ(record(c.trials, c.threads).chunks, c.expected);
    }
}

TEST(TrialSplit, OneChunkRunsOnTheCallingThreadSeveralEachOnTheirOwn) {
    const Recorded single = record(10, 1);
    ASSERT_EQ(single.threads.size(), 1u);
    EXPECT_EQ(single.threads[0], std::this_thread::get_id());

    const Recorded split = record(10, 4);
    for (const std::thread::id id : split.threads)
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST(TrialSplit, ZeroThreadsMeansTheHardwareConcurrency) {
    // hardware_concurrency() may return 0 when the count is unknown; that counts as one thread.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(record(1000, 0).chunks.size(), std::min<std::size_t>(1000, hardware));
}

} // namespace
