#include "analysis/shared_batch_sums.h"

#include <utility>

namespace kivo::analysis {

SharedBatchSums::SharedBatchSums(std::size_t workers) : workers_(workers == 0 ? 1 : workers) {}

SharedBatchSums::SlicedBlock& SharedBatchSums::slicedBlock(const PairWorkspace& workspace) {
    const std::lock_guard lock(blocksMutex_);
    BatchSums::Block& block = sums_.blockOf(workspace.key, workspace.trials, workspace.years);
    SlicedBlock& sliced = sliced_[workspace.key];
    sliced.block = &block;
    return sliced;
}

void SharedBatchSums::addPair(PairWorkspace& workspace, std::size_t worker) {
    SlicedBlock& target = slicedBlock(workspace);
    BatchSums::PairAdder adder(*target.block);
    const std::uint64_t trials = workspace.trials;
    const std::size_t firstSlice = worker % workers_ * kSlices / workers_;
    std::array<bool, kSlices> added{};
    // A first round takes only free slices; a second waits for those still busy.
    for (const bool wait : {false, true}) {
        for (std::size_t i = 0; i < kSlices; ++i) {
            const std::size_t slice = (firstSlice + i) % kSlices;
            const std::uint64_t begin = trials * slice / kSlices;
            const std::uint64_t end = trials * (slice + 1) / kSlices;
            if (added[slice] || begin == end)
                continue;
            std::unique_lock lock(target.slices[slice], std::defer_lock);
            if (wait)
                lock.lock();
            else if (!lock.try_lock())
                continue;
            addPairCells(workspace, begin, end, adder);
            added[slice] = true;
        }
    }
    adder.finish();
}

BatchSums SharedBatchSums::take() {
    sliced_.clear();
    return std::move(sums_);
}

} // namespace kivo::analysis
