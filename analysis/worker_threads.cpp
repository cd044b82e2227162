#include "analysis/worker_threads.h"

#include <QThreadPool>

#include <algorithm>
#include <latch>
#include <limits>
#include <thread>

namespace kivo::analysis {

namespace {

// A thread left idle for half a minute ends. Never full, so that one caller's workers never wait
// behind another's.
QThreadPool& workerThreads() {
    struct Unlimited : QThreadPool {
        Unlimited() { setMaxThreadCount(std::numeric_limits<int>::max()); }
    };
    static Unlimited pool;
    return pool;
}

// Runs work(first) here once the rest of workers [first, end) are under way: each upper half is
// handed to a thread of its own, which does the same with its part. Waking a thread can take tens
// of microseconds, so no thread wakes more than a few others before its own work.
void runPart(std::size_t first, std::size_t end,
             const std::function<void(std::size_t worker)>& work, std::latch& finished) {
    while (end - first > 1) {
        const std::size_t middle = first + (end - first + 1) / 2;
        try {
            workerThreads().start(
                [&work, &finished, middle, end] { runPart(middle, end, work, finished); });
        } catch (...) {
            // Left out; the others take their share.
            finished.count_down(static_cast<std::ptrdiff_t>(end - middle));
        }
        end = middle;
    }
    work(first);
    finished.count_down();
}

} // namespace

void runOnWorkers(std::size_t workers, const std::function<void(std::size_t worker)>& work) {
    if (workers == 0)
        return;
    std::latch finished(static_cast<std::ptrdiff_t>(workers));
    runPart(0, workers, work, finished);
    finished.wait();
}

std::size_t workerCount(int threads, std::int64_t tasks) {
    const std::int64_t wanted =
        threads == 0 ? static_cast<std::int64_t>(std::thread::hardware_concurrency()) : threads;
    return static_cast<std::size_t>(
        std::max<std::int64_t>(1, std::min(wanted, std::max<std::int64_t>(1, tasks))));
}

std::int64_t pieceTrials(std::int64_t rangeTrials, std::size_t workers) {
    // The pieces each worker should find, and the fewest trials of a slice: below that a pair is
    // as quick whole.
    constexpr std::int64_t kPiecesPerWorker = 8;
    constexpr std::int64_t kFewestSliceTrials = 8192;
    if (workers < 2)
        return std::numeric_limits<std::int64_t>::max();
    return std::max(kFewestSliceTrials,
                    rangeTrials / (static_cast<std::int64_t>(workers) * kPiecesPerWorker));
}

} // namespace kivo::analysis
