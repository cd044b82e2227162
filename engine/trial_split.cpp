/*
 * Splits a range of trials into consecutive chunks and returns once all of them are done.
 */
#include "engine/trial_split.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace kivo::engine {

void forEachTrialChunk(std::size_t trials, unsigned threads,
                       const std::function<void(std::size_t begin, std::size_t end)>& work) {
    if (threads == 0) {
        const unsigned hardware = std::thread::hardware_concurrency();
        threads = hardware < 2 ? 1 : hardware;
    }
    // Counting zero trials as one keeps the divisor below positive and still makes one call,
    // work(0, 0).
    const std::size_t chunks = std::min<std::size_t>(std::max<std::size_t>(trials, 1), threads);
    if (chunks <= 1) {
        work(0, trials);
        return;
    }
    const std::size_t size = (trials + chunks - 1) / chunks;
    std::vector<std::jthread> workers;
    workers.reserve(chunks);
    // Rounding up can leave fewer workers than chunks: 5 trials in 4 chunks start at 0, 2 and 4.
    for (std::size_t begin = 0; begin < trials; begin += size)
        workers.emplace_back(work, begin, std::min(begin + size, trials));
    // Join last first; the work itself never looks at the stop request.
    while (!workers.empty())
        workers.pop_back();
}

} // namespace kivo::engine
