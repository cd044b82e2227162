#include "analysis/shared_batch_sums.h"

#include "engine/huge_pages.h"

#include <algorithm>
#include <utility>

namespace kivo::analysis {

SharedBatchSums::SharedBatchSums(std::size_t workers)
    : workers_(workers == 0 ? 1 : workers), held_(workers_) {
    for (std::size_t worker = 0; worker < workers_; ++worker) {
        held_[worker].sums = this;
        held_[worker].worker = worker;
    }
}

PairCells& SharedBatchSums::cellsOf(std::size_t worker) {
    return held_[worker];
}

SharedBatchSums::SlicedBlock& SharedBatchSums::slicedBlock(const PairWorkspace& workspace) {
    const std::lock_guard lock(blocksMutex_);
    // Met again, the block is only checked for the pair's shape: other workers read its pointer
    // without the lock.
    BatchSums::Block& block = sums_.blockOf(workspace.key, workspace.trials, workspace.years);
    const auto [sliced, created] = sliced_.try_emplace(workspace.key);
    if (created)
        sliced->second.block = &block;
    return sliced->second;
}

void SharedBatchSums::Held::begin(const PairWorkspace& workspace) {
    if (target != nullptr && key != workspace.key)
        sums->drain(worker);
    const std::uint64_t size = workspace.trials * workspace.years;
    if (sums->workers_ == 1 || size > kMostHeldCells) {
        // A lone worker meets no other on a block. Cells beyond a core's cache gain nothing from
        // being held, and would double the worker's memory. Either way the pair goes straight into
        // the range's block.
        straightTo = &sums->slicedBlock(workspace);
        adder.emplace(*straightTo->block);
        return;
    }
    straightTo = nullptr;
    if (target == nullptr) {
        // The range's block is met first, so a pair of another shape is refused here.
        SlicedBlock& range = sums->slicedBlock(workspace);
        if (cells.fund.size() != size) {
            for (std::vector<std::int64_t>* storage : {&cells.fund, &cells.margin}) {
                std::vector<std::int64_t>().swap(*storage);
                engine::reserveOnHugePages(*storage, size);
                storage->assign(size, 0);
            }
        }
        cells.trials = workspace.trials;
        cells.years = workspace.years;
        key = workspace.key;
        target = &range;
    }
    adder.emplace(cells);
}

void SharedBatchSums::Held::add(PairWorkspace& workspace, const engine::PathBlock& block) {
    if (straightTo == nullptr) {
        addBlockCells(workspace, block, 0, block.count, *adder);
        return;
    }
    // Under the lock of each slice that the block's trials fall in.
    const std::uint64_t trials = straightTo->block->trials;
    for (std::size_t slice = 0; slice < kSlices; ++slice) {
        const std::uint64_t begin = std::max<std::uint64_t>(block.first, trials * slice / kSlices);
        const std::uint64_t end =
            std::min<std::uint64_t>(block.first + block.count, trials * (slice + 1) / kSlices);
        if (begin >= end)
            continue;
        const std::lock_guard lock(straightTo->slices[slice]);
        addBlockCells(workspace, block, begin - block.first, end - block.first, *adder);
    }
}

void SharedBatchSums::Held::finish() {
    if (!adder)
        return;
    const BatchSums::PairAdder added = *adder;
    adder.reset();
    added.finish();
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
