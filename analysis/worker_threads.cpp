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

} // namespace

void runOnWorkers(std::size_t workers, const std::function<void(std::size_t worker)>& work) {
    if (workers == 0)
        return;
    std::latch finished(static_cast<std::ptrdiff_t>(workers - 1));
    for (std::size_t worker = 1; worker < workers; ++worker) {
        try {
            workerThreads().start([&work, &finished, worker] {
                work(worker);
                finished.count_down();
            });
        } catch (...) {
            // Left out; the others take its share.
            finished.count_down();
        }
    }
    work(0);
    finished.wait();
}

std::size_t workerCount(int threads, std::int64_t tasks) {
    const std::int64_t wanted =
        threads == 0 ? static_cast<std::int64_t>(std::thread::hardware_concurrency()) : threads;
    return static_cast<std::size_t>(
        std::max<std::int64_t>(1, std::min(wanted, std::max<std::int64_t>(1, tasks))));
}

} // namespace kivo::analysis
