#include "analysis/shared_batch_sums.h"

#include "engine/huge_pages.h"

#include <utility>

namespace kivo::analysis {

SharedBatchSums::SharedBatchSums(std::size_t workers)
    : workers_(workers == 0 ? 1 : workers), held_(workers_) {}

SharedBatchSums::SlicedBlock& SharedBatchSums::slicedBlock(const PairWorkspace& workspace) {
    const std::lock_guard lock(blocksMutex_);
    BatchSums::Block& block = sums_.blockOf(workspace.key, workspace.trials, workspace.years);
    SlicedBlock& sliced = sliced_[workspace.key];
    sliced.block = &block;
    return sliced;
}

void SharedBatchSums::addPair(PairWorkspace& workspace, std::size_t worker) {
    Held& held = held_[worker];
    if (held.target != nullptr && held.key != workspace.key)
        drain(worker);
    const std::uint64_t size = workspace.trials * workspace.years;
    if (workers_ == 1 || size > kMostHeldCells) {
        // A lone worker meets no other on a block. Cells beyond a core's cache gain nothing from
        // being held, and would double the worker's memory. Either way the pair goes straight into
        // the range's block.
        SlicedBlock& target = slicedBlock(workspace);
        BatchSums::PairAdder adder(*target.block);
        forEachSlice(target, worker, workspace.trials,
                     [&](std::uint64_t begin, std::uint64_t end) {
                         addPairCells(workspace, begin, end, adder);
                     });
        adder.finish();
        return;
    }
    if (held.target == nullptr) {
        // The range's block is met first, so a pair of another shape is refused here.
        SlicedBlock& target = slicedBlock(workspace);
        BatchSums::Block& cells = held.cells;
        if (cells.fund.size() != size) {
            for (std::vector<std::int64_t>* storage : {&cells.fund, &cells.margin}) {
                std::vector<std::int64_t>().swap(*storage);
                engine::reserveOnHugePages(*storage, size);
                storage->assign(size, 0);
            }
        }
        cells.trials = workspace.trials;
        cells.years = workspace.years;
        held.key = workspace.key;
        held.target = &target;
    }
    BatchSums::PairAdder adder(held.cells);
    addPairCells(workspace, 0, workspace.trials, adder);
    adder.finish();
}

void SharedBatchSums::drain(std::size_t worker) {
    Held& held = held_[worker];
    if (held.target == nullptr)
        return;
    SlicedBlock& target = *held.target;
    held.target = nullptr;
    forEachSlice(target, worker, held.cells.trials, [&](std::uint64_t begin, std::uint64_t end) {
        BatchSums::drainTrials(*target.block, held.cells, begin, end);
    });
}

template <typename AddSlice>
void SharedBatchSums::forEachSlice(SlicedBlock& target, std::size_t worker, std::uint64_t trials,
                                   AddSlice addSlice) {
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
            addSlice(begin, end);
            added[slice] = true;
        }
    }
}

BatchSums SharedBatchSums::take() {
    for (std::size_t worker = 0; worker < held_.size(); ++worker)
        drain(worker);
    sliced_.clear();
    return std::move(sums_);
}

} // namespace kivo::analysis
