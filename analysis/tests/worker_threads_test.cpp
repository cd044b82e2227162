#include "analysis/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace kivo::analysis;

namespace {

// Every worker runs once, worker 0 on the calling thread and each other one on a thread of its
// own, and the call returns only once all have returned, whatever the count (the threads are
// started in halves, so odd counts and powers of two take different paths).
TEST(WorkerThreads, RunsEachWorkerOnceOnThreadsOfTheirOwn) {
    for (const std::size_t workers : {1u, 2u, 3u, 5u, 8u, 13u}) {
        SCOPED_TRACE(workers);
        std::vector<std::atomic<int>> runs(workers);
        std::vector<std::thread::id> threads(workers);
        std::atomic<std::size_t> running{0};
        std::atomic<std::size_t> mostAtOnce{0};
        runOnWorkers(workers, [&](std::size_t worker) {
            const std::size_t now = running.fetch_add(1) + 1;
            for (std::size_t most = mostAtOnce.load(); now > most;)
                mostAtOnce.compare_exchange_weak(most, now);
            // Each waits for all the others, which only workers running at once can do.
            while (mostAtOnce.load() < workers)
                std::this_thread::yield();
            threads[worker] = std::this_thread::get_id();
            runs[worker].fetch_add(1);
        });
        for (std::size_t worker = 0; worker < workers; ++worker)
            EXPECT_EQ(runs[worker].load(), 1) << "worker " << worker;
        EXPECT_EQ(threads[0], std::this_thread::get_id());
        EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end()).size(), workers);
    }
}

TEST(WorkerThreads, NoWorkersRunsNothing) {
    bool ran = false;
    runOnWorkers(0, [&](std::size_t) { ran = true; });
    EXPECT_FALSE(ran);
}

} // namespace
