#pragma once

#include "analysis/batch_sums.h"
#include "analysis/pair_evaluation.h"

#include <array>
#include <cstddef>
#include <map>
#include <mutex>

namespace kivo::analysis {

// Batch sums that the workers of one range add pairs to at once. The trials of each block are
// cut into slices, each under a lock of its own, and a worker adds a pair slice by slice, taking
// the slices as they come free from a first slice of its own, so workers meeting on one block
// seldom wait. Integer sums are exact, so the order in which slices are added changes no cell.
// The run holds one block per key met and a worker none of its own: memory does not grow with
// the workers, and no worker's blocks are merged at the end.
class SharedBatchSums {
public:
    explicit SharedBatchSums(std::size_t workers);

    // Adds the cells of the pair evaluated last in `workspace` by worker `worker`. Throws as
    // BatchSums::blockOf and PairAdder::finish do; the sums must then be discarded.
    void addPair(PairWorkspace& workspace, std::size_t worker);

    // The sums, once no worker adds to them any more.
    BatchSums take();

private:
    static constexpr std::size_t kSlices = 16;

    struct SlicedBlock {
        BatchSums::Block* block = nullptr;
        std::array<std::mutex, kSlices> slices;
    };

    SlicedBlock& slicedBlock(const PairWorkspace& workspace);

    std::size_t workers_;
    std::mutex blocksMutex_;
    BatchSums sums_;
    // Map nodes stay in place, so a block and its locks are used outside the map's lock.
    std::map<BatchSums::Key, SlicedBlock> sliced_;
};

} // namespace kivo::analysis
