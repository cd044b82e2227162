#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace kivo::analysis {

// Exact sums of the fund and mortality-margin paths of many pairs, per scenario and product
// code. Cells are signed 64-bit integers in units of 1/10000 of the currency, so adding the
// sums of any split of a study's pairs, in any order, gives the same cells bit for bit.
struct BatchSums {
    // A scenario index of the study's scenario list and a product code; code -1 is the
    // scenario's total over all product codes.
    struct Key {
        std::int64_t scenario = 0;
        int spCode = 0;

        auto operator<=>(const Key&) const = default;
    };

    struct Block {
        std::uint64_t trials = 0;
        std::uint64_t years = 0;
        std::vector<std::int64_t> fund;   // trials x years, index trial * years + year
        std::vector<std::int64_t> margin; // the same for the mortality margin

        bool operator==(const Block&) const = default;
    };

    // A block whose cells lie elsewhere as raw 8-byte little-endian two's complement (as a grid
    // result carries them): `fundCells` cells from `fund`, `marginCells` from `margin`.
    struct BlockBytes {
        std::uint64_t trials = 0;
        std::uint64_t years = 0;
        const char* fund = nullptr;
        std::size_t fundCells = 0;
        const char* margin = nullptr;
        std::size_t marginCells = 0;
    };

    static constexpr int kTotalCode = -1;
    static constexpr double kUnitsPerCurrency = 10000.0;

    std::map<Key, Block> blocks;

    // Adds every block of `other` into this one. Throws std::range_error when two blocks of one
    // key differ in shape or a cell overflows; this object may then be partly added. The moving
    // form takes over the blocks this one lacks instead of copying them.
    void add(const BatchSums& other);
    void add(BatchSums&& other);

    // Adds `block` as add adds a block of `key` with those cells, read straight from their bytes:
    // the same cells, shape checks, overflow and texts.
    void addBytes(Key key, const BlockBytes& block);

    // Throw as add and addBytes would, changing nothing: an add that follows cannot fail.
    void checkAdd(const BatchSums& other) const;
    void checkAddBytes(Key key, const BlockBytes& block) const;

    // Adds the block of every product code, -1 included, into its scenario's total (code -1),
    // creating the total where missing. A study adds each pair to its product code alone and
    // completes the totals once at the end, which gives the cells of adding every pair to both.
    // Throws as add does.
    void addCodesToTotals();

    // The same, with the cells added by the threads of `runOnThreads`, which runs the work it is
    // given on each of its threads at once (at least one) and returns once every one has
    // returned. Shapes are checked before any cell is added.
    using ThreadRunner = std::function<void(const std::function<void()>& work)>;
    void addCodesToTotals(const ThreadRunner& runOnThreads);

    // The block of `key`, created with `trials` x `years` zero cells when missing. Throws
    // std::range_error for a block of another shape.
    Block& blockOf(Key key, std::uint64_t trials, std::uint64_t years);

    // Adds trials [firstTrial, endTrial) of `from` into `into`, a block of the same shape, and
    // sets those cells of `from` to 0, so its storage can take other pairs without being freed.
    // Throws std::runtime_error as PairAdder::finish does when a cell overflowed; both blocks are
    // then partly added and must be discarded.
    static void drainTrials(Block& into, Block& from, std::uint64_t firstTrial,
                            std::uint64_t endTrial);

    // Adds one pair's values straight into a block of the pair's shape, trial by trial. Each
    // value, in currency, becomes a cell in batch units rounded half away from zero. `finish`
    // then throws std::runtime_error when a value was not finite or exceeded 9 x 10^18 units,
    // else when a cell overflowed; the block is then partly added and must be discarded.
    class PairAdder {
    public:
        explicit PairAdder(Block& block);

        // `margin` holds the trial's `years` values, `fund` its first `fundYears` (those past
        // them are 0).
        void addTrial(std::uint64_t trial, const double* fund, std::uint64_t fundYears,
                      const double* margin);
        void finish() const;

    private:
        void addValues(const double* values, std::uint64_t count, std::int64_t* into);

        std::int64_t* fund_;
        std::int64_t* margin_;
        std::uint64_t years_;
        bool outOfRange_ = false;
        bool overflow_ = false;
    };

    bool operator==(const BatchSums&) const = default;
};

} // namespace kivo::analysis
