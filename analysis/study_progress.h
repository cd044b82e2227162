#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace kivo::analysis {

// What the caller of a study run hands in to follow and stop it.
struct StudyProgress {
    // Called after each pair with the pairs done so far, the pairs of the range and a label of
    // policy and scenario. Calls are serialised but run on worker threads; may be empty. The
    // counts are 64-bit like every pair count, so a study above 2^31 pairs counts on correctly.
    std::function<void(std::int64_t done, std::int64_t total, const QString& label)> onPair;

    // Raised by the caller to stop the run before its next pair; owned by the caller, may be null.
    const std::atomic<bool>* cancel = nullptr;
};

} // namespace kivo::analysis
