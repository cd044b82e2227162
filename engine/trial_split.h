#pragma once

#include <cstddef>
#include <functional>

namespace kivo::engine {

// Runs work(begin, end) over ceil-sized chunks of [0, trials), one std::jthread per chunk, or
// over all trials on the calling thread when there is only one chunk. `threads` 0 means the
// hardware's concurrency. Each chunk must write only its own trials' results.
void forEachTrialChunk(std::size_t trials, unsigned threads,
                       const std::function<void(std::size_t begin, std::size_t end)>& work);

} // namespace kivo::engine
