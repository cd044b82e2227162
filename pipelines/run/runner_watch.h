#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace kivo::storage {

// How the caller watches a pipeline's process. The runner beats every second while it lives;
// one that stays silent for `silence` is stopped or stuck and is ended. Raising `stop` ends it
// at once, as when the studio closes. Either way the run fails and nothing is written.
struct RunnerWatch {
    std::chrono::milliseconds silence{30000};
    std::shared_ptr<const std::atomic_bool> stop;
};

} // namespace kivo::storage
