#pragma once

#include "analysis/batch_sums.h"
#include "analysis/pair_evaluation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace kivo::analysis {

// Batch sums that the workers of one range add pairs to at once. Each worker adds its pairs
// into cells of its own for the key of its latest pair, and drains them into the range's block
// of that key when it moves on to another key or stops; its cells, then all zero, take its next
// key's pairs without being freed. Pairs too large for a core's cache, and every pair of a lone
// worker, go straight into the range's block. The trials of each range block are cut into slices,
// each under a lock of its own, and a worker drains slice by slice, taking the slices as they come
// free from a first slice of its own, so workers meeting on one block seldom wait. Integer sums
// are exact, so neither the order of adding nor the moment of draining changes a cell. Memory is
// the run's block per key met plus one small key's cells per worker, whatever the number of keys.
class SharedBatchSums {
public:
    explicit SharedBatchSums(std::size_t workers);

    // Where worker `worker` hands the cells of its pairs. Its calls throw as BatchSums::blockOf,
    // PairAdder::finish and BatchSums::drainTrials do; the sums must then be discarded.
    PairCells& cellsOf(std::size_t worker);

    // Drains what worker `worker` holds into the range's blocks. Throws as
    // BatchSums::drainTrials does; the sums must then be discarded.
    void drain(std::size_t worker);

    // The sums, once no worker adds to them any more; drains what the workers still hold.
    BatchSums take();

private:
    static constexpr std::size_t kSlices = 16;
    // Cells per block (fund and margin each) that a worker holds at most: 2 MiB of both.
    static constexpr std::uint64_t kMostHeldCells = 128 * 1024;

    struct SlicedBlock {
        BatchSums::Block* block = nullptr;
        std::array<std::mutex, kSlices> slices;
    };

    // A worker's cells, on cache lines of their own, and the pair it is adding.
    struct alignas(64) Held final : PairCells {
        void begin(const PairWorkspace& workspace) override;
        void add(PairWorkspace& workspace, const engine::PathBlock& block) override;
        void finish() override;

        SharedBatchSums* sums = nullptr;
        std::size_t worker = 0;
        SlicedBlock* target = nullptr; // null while the cells hold nothing
        BatchSums::Key key;
        BatchSums::Block cells;
        std::optional<BatchSums::PairAdder> adder; // while a pair is added
        SlicedBlock* straightTo = nullptr;         // the range's block a pair goes straight to
    };

    SlicedBlock& slicedBlock(const PairWorkspace& workspace);

    // Calls addSlice(begin, end) for the trials of each slice of `target`'s block, holding that
    // slice's lock.
    template <typename AddSlice>
    void forEachSlice(SlicedBlock& target, std::size_t worker, std::uint64_t trials,
                      AddSlice addSlice);

    std::size_t workers_;
    std::vector<Held> held_;
    std::mutex blocksMutex_;
    BatchSums sums_;
    // Map nodes stay in place, so a block and its locks are used outside the map's lock.
    std::map<BatchSums::Key, SlicedBlock> sliced_;
};

} // namespace kivo::analysis
