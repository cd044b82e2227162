#include "analysis/batch_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>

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

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Adds one pair's values to `key`, one trial per row of `fund` and `margin`; a fund row may be
// shorter than the margin's, which gives the block's years.
void addPair(BatchSums& sums, BatchSums::Key key, const std::vector<std::vector<double>>& fund,
             const std::vector<std::vector<double>>& margin) {
    BatchSums::PairAdder adder(sums, key, margin.size(), margin.front().size());
    for (std::size_t t = 0; t < fund.size(); ++t)
        adder.addTrial(t, fund[t].data(), fund[t].size(), margin[t].data());
    adder.finish();
}

void expectRuntimeError(const std::function<void()>& call, const char* message) {
    try {
        call();
        ADD_FAILURE() << "no exception; expected: " << message;
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), message);
    }
}

constexpr const char* kOverflow =
    "batch sum overflow: the block is too large for exact 64-bit accumulation";
constexpr const char* kOutOfRange = "batch value out of range for exact accumulation";

TEST(BatchSums, PairCellsCreateZeroBlocksAndOverflowAsRuntimeError) {
    BatchSums sums;
    addPair(sums, {0, 5}, {{1e-4, 2e-4}}, {{3e-4, 4e-4}});
    addPair(sums, {0, 5}, {{1e-4, 2e-4}}, {{3e-4, 4e-4}});
    EXPECT_EQ(sums.blocks.at({0, 5}), (BatchSums::Block{1, 2, {2, 4}, {6, 8}}));
    EXPECT_FALSE(sums.blocks.contains({0, -1}));
    // Fund values past those given are zero.
    addPair(sums, {5, 1}, {{1e-4}, {}}, {{1e-4, 2e-4, 3e-4}, {4e-4, 5e-4, 6e-4}});
    EXPECT_EQ(sums.blocks.at({5, 1}),
              (BatchSums::Block{2, 3, {1, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}}));

    addPair(sums, {1, 5}, {{9e14}}, {{0}});
    expectRuntimeError([&] { addPair(sums, {1, 5}, {{9e14}}, {{0}}); }, kOverflow);
    // A value out of range is reported before an overflow of the same pair.
    addPair(sums, {2, 5}, {{9e14}}, {{0}});
    expectRuntimeError([&] { addPair(sums, {2, 5}, {{9e14}}, {{kNan}}); }, kOutOfRange);
    expectRuntimeError(
        [&] {
            addPair(sums, {0, 5}, {{0, 0, 0}}, {{0, 0, 0}});
        },
        "batch sums with different shapes cannot be combined");
}

// Pairs added to their product codes and then completed with the totals give the cells of
// adding every pair to its code and to its scenario's total, whatever the codes and scenarios,
// code -1 (the total's own key) included.
TEST(BatchSums, TotalsCompletedFromCodesEqualPairsAddedToBoth) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> amount(-5e3, 5e3);
    BatchSums both;
    BatchSums codesOnly;
    for (int pair = 0; pair < 60; ++pair) {
        const BatchSums::Key key{static_cast<std::int64_t>(random() % 3),
                                 static_cast<int>(random() % 4) * 7 - 1};
        std::vector<std::vector<double>> fund(4, std::vector<double>(5));
        std::vector<std::vector<double>> margin(4, std::vector<double>(5));
        for (auto* rows : {&fund, &margin})
            for (auto& row : *rows)
                for (double& value : row)
                    value = amount(random);
        addPair(codesOnly, key, fund, margin);
        addPair(both, key, fund, margin);
        addPair(both, {key.scenario, BatchSums::kTotalCode}, fund, margin);
    }
    codesOnly.addCodesToTotals();
    EXPECT_EQ(codesOnly, both);
}

TEST(BatchSums, TotalsAddToThoseThereAndCarryFailuresOfAdd) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Cells of pairs of code -1 count twice in the total: as the total and as their code.
    BatchSums sums = single({0, -1}, {1, 1, {100}, {200}});
    sums.blocks.emplace(BatchSums::Key{0, 4}, BatchSums::Block{1, 1, {1}, {2}});
    sums.blocks.emplace(BatchSums::Key{0, 9}, BatchSums::Block{1, 1, {10}, {20}});
    sums.blocks.emplace(BatchSums::Key{2, 4}, BatchSums::Block{2, 1, {3, 4}, {5, 6}});
    sums.addCodesToTotals();
    EXPECT_EQ(sums.blocks.at({0, -1}), (BatchSums::Block{1, 1, {211}, {422}}));
    EXPECT_EQ(sums.blocks.at({2, -1}), (BatchSums::Block{2, 1, {3, 4}, {5, 6}}));
    EXPECT_EQ(sums.blocks.at({2, 4}), (BatchSums::Block{2, 1, {3, 4}, {5, 6}}));

    struct Case {
        const char* name;
        BatchSums::Block first;
        BatchSums::Block second;
        const char* message;
    };
    const std::vector<Case> cases{
        {"codes of different shapes",
         {1, 2, {1, 2}, {1, 2}},
         {2, 1, {1, 2}, {1, 2}},
         "batch sums with different shapes cannot be combined"},
        {"total overflows", {1, 1, {max}, {0}}, {1, 1, {1}, {0}}, kOverflow},
    };
    for (const Case& c : cases) {
        BatchSums codes = single({0, 1}, c.first);
        codes.blocks.emplace(BatchSums::Key{0, 2}, c.second);
        try {
            codes.addCodesToTotals();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::range_error& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
}

TEST(BatchSums, UnitsRoundHalfAwayFromZeroAndRefuseWhatCannotBeSummed) {
    const std::vector<std::pair<double, std::int64_t>> rounded{{1.23455, 12346},
                                                               {-1.23455, -12346},
                                                               {0.00004, 0},
                                                               {0.00005, 1},
                                                               {-0.00005, -1},
                                                               {2.5e-4, 3},
                                                               {-2.5e-4, -3},
                                                               {-0.0, 0},
                                                               {9e14, 9000000000000000000LL},
                                                               {-9e14, -9000000000000000000LL}};
    for (std::size_t i = 0; i < rounded.size(); ++i) {
        const auto& [amount, units] = rounded[i];
        BatchSums sums;
        addPair(sums, {0, 1}, {{amount}}, {{-amount}});
        EXPECT_EQ(sums.blocks.at({0, 1}).fund, std::vector<std::int64_t>{units}) << amount;
        EXPECT_EQ(sums.blocks.at({0, 1}).margin, std::vector<std::int64_t>{-units}) << amount;
    }
    // Random amounts round as std::round does.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> amount(-1e6, 1e6);
    for (int i = 0; i < 10000; ++i) {
        const double value = i % 2 == 0 ? amount(random) : std::round(amount(random)) / 2e4;
        BatchSums sums;
        addPair(sums, {0, 1}, {{value}}, {{0.0}});
        ASSERT_EQ(sums.blocks.at({0, 1}).fund.front(),
                  static_cast<std::int64_t>(std::round(value * BatchSums::kUnitsPerCurrency)))
            << value;
    }

    for (const double bad :
         {kNan, std::numeric_limits<double>::infinity(), 9.0001e14, -9.0001e14}) {
        BatchSums sums;
        expectRuntimeError([&] { addPair(sums, {0, 1}, {{0.0}}, {{bad}}); }, kOutOfRange);
    }
}

} // namespace
} // namespace kivo::analysis
