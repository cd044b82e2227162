#include "analysis/batch_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace kivo::analysis {
namespace {

BatchSums single(BatchSums::Key key, BatchSums::Block block) {
    BatchSums sums;
    sums.blocks.emplace(key, std::move(block));
    return sums;
}

TEST(BatchSums, AddTakesMissingBlocksAndAddsCellsOfKnownOnes) {
    BatchSums sums = single({0, -1}, {1, 2, {1, 2}, {3, 4}});
    BatchSums other = single({0, -1}, {1, 2, {10, 20}, {30, 40}});
    other.blocks.emplace(BatchSums::Key{1, 7}, BatchSums::Block{2, 1, {5, 6}, {7, 8}});
    sums.add(other);
    EXPECT_EQ(sums.blocks.at({0, -1}), (BatchSums::Block{1, 2, {11, 22}, {33, 44}}));
    EXPECT_EQ(sums.blocks.at({1, 7}), (BatchSums::Block{2, 1, {5, 6}, {7, 8}}));
}

TEST(BatchSums, KeysOrderByScenarioThenSignedCode) {
    BatchSums sums;
    for (const BatchSums::Key key : {BatchSums::Key{1, -1}, {0, 7}, {0, -1}, {0, 3}})
        sums.blocks.emplace(key, BatchSums::Block{});
    std::vector<BatchSums::Key> keys;
    for (const auto& [key, block] : sums.blocks)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<BatchSums::Key>{{0, -1}, {0, 3}, {0, 7}, {1, -1}}));
}

TEST(BatchSums, FailuresOfAddCarryTheirMessages) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        BatchSums::Block mine;
        BatchSums::Block theirs;
        const char* message;
    };
    const std::vector<Case> cases{
        {"three trials and two",
         {3, 1, {1, 2, 3}, {1, 2, 3}},
         {2, 1, {1, 2}, {1, 2}},
         "batch sums with different shapes cannot be combined"},
        {"cells short of the shape",
         {2, 1, {1, 2}, {1, 2}},
         {2, 1, {1}, {1}},
         "batch sums with different shapes cannot be combined"},
        {"fund overflow",
         {1, 1, {max}, {0}},
         {1, 1, {1}, {0}},
         "batch sum overflow: the block is too large for exact 64-bit accumulation"},
        {"margin underflow",
         {1, 1, {0}, {-max}},
         {1, 1, {0}, {-2}},
         "batch sum overflow: the block is too large for exact 64-bit accumulation"},
    };
    for (const Case& c : cases) {
        BatchSums sums = single({0, -1}, c.mine);
        try {
            sums.add(single({0, -1}, c.theirs));
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::range_error& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
}

TEST(BatchSums, PairCellsCreateZeroBlocksAndOverflowAsRuntimeError) {
    BatchSums sums;
    sums.addPairCells({0, 5}, 1, 2, {1, 2}, {3, 4});
    sums.addPairCells({0, 5}, 1, 2, {1, 2}, {3, 4});
    EXPECT_EQ(sums.blocks.at({0, 5}), (BatchSums::Block{1, 2, {2, 4}, {6, 8}}));

    sums.addPairCells({1, 5}, 1, 1, {std::numeric_limits<std::int64_t>::max()}, {0});
    try {
        sums.addPairCells({1, 5}, 1, 1, {1}, {0});
        ADD_FAILURE() << "no overflow";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "batch sum overflow: the block is too large for exact 64-bit accumulation");
    }
}

TEST(BatchSums, UnitsRoundHalfAwayFromZeroAndRefuseWhatCannotBeSummed) {
    const std::vector<std::pair<double, std::int64_t>> rounded{
        {1.23455, 12346}, {-1.23455, -12346},           {0.00004, 0}, {0.00005, 1}, {-0.00005, -1},
        {2.5e-4, 3},      {9e14, 9000000000000000000LL}};
    for (const auto& [amount, units] : rounded)
        EXPECT_EQ(BatchSums::toUnits(amount), units) << amount;

    for (const double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), 9.0001e14, -9.0001e14}) {
        try {
            BatchSums::toUnits(bad);
            ADD_FAILURE() << bad << " was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "batch value out of range for exact accumulation");
        }
    }
}

} // namespace
} // namespace kivo::analysis
