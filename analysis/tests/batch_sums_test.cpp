/*
 * Checks that BatchSums adds blocks of 64-bit fund and margin cells exactly, and refuses what it
 * cannot add with a fixed message. A block enters by one of three paths: whole through add, as raw
 * cell bytes through addBytes, or as amounts of money through a PairAdder, which turns them into
 * integer units of 1e-4. addCodesToTotals then sums a scenario's product codes into its block of
 * code -1. The tests compare these paths with one another on copies of the same starting sums, so
 * a change to one path shows up as a difference from its twin.
 */
#include "analysis/batch_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace kivo::analysis {
namespace {

// The three messages are compared character by character with what the exceptions carry, so a
// change of wording in the library has to be made here too.
constexpr const char* kOverflow =
    "batch sum overflow: the block is too large for exact 64-bit accumulation";
constexpr const char* kOutOfRange = "batch value out of range for exact accumulation";
constexpr const char* kShape = "batch sums with different shapes cannot be combined";

BatchSums single(BatchSums::Key key, BatchSums::Block block) {
    BatchSums sums;
    sums.blocks.emplace(key, std::move(block));
    return sums;
}

// Key {0, -1} is in both sums, so its cells add up one by one: 1 + 10 = 11 and 4 + 40 = 44. Key
// {1, 7} is only in the sums being added, so its block arrives unchanged, shape included.
TEST(BatchSums, AddTakesMissingBlocksAndAddsCellsOfKnownOnes) {
    BatchSums sums = single({0, -1}, {1, 2, {1, 2}, {3, 4}});
    BatchSums other = single({0, -1}, {1, 2, {10, 20}, {30, 40}});
    other.blocks.emplace(BatchSums::Key{1, 7}, BatchSums::Block{2, 1, {5, 6}, {7, 8}});
    sums.add(other);
    EXPECT_EQ(sums.blocks.at({0, -1}), (BatchSums::Block{1, 2, {11, 22}, {33, 44}}));
    EXPECT_EQ(sums.blocks.at({1, 7}), (BatchSums::Block{2, 1, {5, 6}, {7, 8}}));
}

// The keys go in out of order and the map sorts them. Code -1 must come before 3 and 7, which puts
// a scenario's total ahead of its codes; compared as an unsigned number it would come last.
TEST(BatchSums, KeysOrderByScenarioThenSignedCode) {
    BatchSums sums;
    for (const BatchSums::Key key : {BatchSums::Key{1, -1}, {0, 7}, {0, -1}, {0, 3}})
        sums.blocks.emplace(key, BatchSums::Block{});
    std::vector<BatchSums::Key> keys;
    for (const auto& [key, block] : sums.blocks)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<BatchSums::Key>{{0, -1}, {0, 3}, {0, 7}, {1, -1}}));
}

// Adding a block into another, or two product codes into their total, fails with the message
// of the fault.
TEST(BatchSums, FailuresOfAddAndOfTotalsCarryTheirMessages) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        bool totals; // the blocks are codes 1 and 2 added into their total, else one key's
        BatchSums::Block first;
        BatchSums::Block second;
        const char* message;
    };
    // The limits are hit by the smallest step. In "margin underflow", -max plus -1 would still fit
    // as the least 64-bit value, so -2 is the first addend that fails. "codes of different shapes"
    // uses 1 x 2 and 2 x 1 blocks: both hold two cells, so a comparison of cell counts alone would
    // not tell them apart.
    const std::vector<Case> cases{
        {"three trials and two",
         false,
         {3, 1, {1, 2, 3}, {1, 2, 3}},
         {2, 1, {1, 2}, {1, 2}},
         kShape},
        {"cells short of the shape", false, {2, 1, {1, 2}, {1, 2}}, {2, 1, {1}, {1}}, kShape},
        {"fund overflow", false, {1, 1, {max}, {0}}, {1, 1, {1}, {0}}, kOverflow},
        {"margin underflow", false, {1, 1, {0}, {-max}}, {1, 1, {0}, {-2}}, kOverflow},
        {"codes of different shapes", true, {1, 2, {1, 2}, {1, 2}}, {2, 1, {1, 2}, {1, 2}}, kShape},
        {"total overflows", true, {1, 1, {max}, {0}}, {1, 1, {1}, {0}}, kOverflow},
    };
    for (const Case& c : cases) {
        try {
            // Codes 1 and 2 do not clash as map entries; their blocks first meet when both are
            // added into the total at {0, -1}. The other branch makes the blocks meet directly
            // under one key.
            if (c.totals) {
                BatchSums codes = single({0, 1}, c.first);
                codes.blocks.emplace(BatchSums::Key{0, 2}, c.second);
                codes.addCodesToTotals();
            } else {
                BatchSums sums = single({0, -1}, c.first);
                sums.add(single({0, -1}, c.second));
            }
            // Reached when nothing was thrown. It records the failure and lets the loop go on to
            // the next case, while an exception of a type other than range_error leaves the test
            // body.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::range_error& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
}

// Cells as a grid result carries them: 8 bytes each, least significant first.
std::string littleEndianBytes(const std::vector<std::int64_t>& cells) {
    std::string bytes;
    for (const std::int64_t cell : cells) {
        // The shift binds tighter than the mask, so a pass takes the byte at `shift`. The cast to
        // unsigned keeps the bit pattern of negative cells: 258 gives 2, 1 and six zero bytes, and
        // -1 gives eight bytes of 0xff.
        for (int shift = 0; shift < 64; shift += 8)
            bytes.push_back(static_cast<char>(static_cast<std::uint64_t>(cell) >> shift & 0xff));
    }
    return bytes;
}

// What adding does to `sums`: the failure text ("" for none) and the cells afterwards, which a
// failure leaves partly added.
template <typename Add>
std::pair<std::string, BatchSums> outcomeOf(BatchSums sums, const Add& add) {
    // `sums` came in by value, so the caller's sums stay as they were and can serve for the next
    // path. The moves happen after `add` has returned or thrown, so the cells handed back include
    // what was added before a failure.
    try {
        add(sums);
        return {"", std::move(sums)};
    } catch (const std::range_error& error) {
        return {error.what(), std::move(sums)};
    }
}

// A block added from its cells' bytes gives what adding it as a block gives, failures included.
TEST(BatchSums, BlockAddedFromBytesEqualsTheBlockAdded) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const BatchSums::Key key{2, 5};
    struct Case {
        const char* name;
        BatchSums sums; // before the block is added
        BatchSums::Block block;
        const char* message; // "" when the block is added
    };
    // Two fund cells stand five short of the limits. "cells added" brings them exactly to max and
    // min, which must succeed; "fund past the largest" and "fund past the least" go one unit
    // further, with 6 and -6, and must fail.
    const BatchSums there = single(key, {2, 2, {1, -2, max - 5, min + 5}, {0, 7, -7, 1 << 20}});
    BatchSums otherKeys = single({2, -1}, {1, 1, {9}, {9}});
    otherKeys.blocks.emplace(BatchSums::Key{3, 5}, BatchSums::Block{1, 2, {4, 4}, {4, 4}});
    // In "margin overflow after fund cells" the fund becomes 11 and 22 before the second margin
    // cell passes max, so both paths must leave the same half-added state. "other trials" and
    // "other years" bring four cells, as many as the 2 x 2 block there, so the shape itself must
    // be compared. The last two cases disagree with their own stated shape.
    const std::vector<Case> cases{
        {"taken over when missing", {}, {2, 1, {max, min}, {-1, 0}}, ""},
        {"beside blocks of other keys", otherKeys, {1, 2, {min, 3}, {max, -3}}, ""},
        {"cells added", there, {2, 2, {5, 2, 5, -5}, {-1, -7, 7, -(1 << 20)}}, ""},
        {"most and least together", single(key, {1, 1, {max}, {min}}), {1, 1, {min}, {max}}, ""},
        {"fund past the largest", there, {2, 2, {0, 0, 6, 0}, {0, 0, 0, 0}}, kOverflow},
        {"fund past the least", there, {2, 2, {0, 0, 0, -6}, {0, 0, 0, 0}}, kOverflow},
        {"margin overflow after fund cells",
         single(key, {1, 2, {1, 2}, {0, max}}),
         {1, 2, {10, 20}, {0, 1}},
         kOverflow},
        {"other trials", there, {1, 4, {1, 2, 3, 4}, {1, 2, 3, 4}}, kShape},
        {"other years", there, {4, 1, {1, 2, 3, 4}, {1, 2, 3, 4}}, kShape},
        {"fund cells short of the shape", there, {2, 2, {1, 2, 3}, {1, 2, 3, 4}}, kShape},
        {"margin cells beyond the shape", there, {2, 2, {1, 2, 3, 4}, {1, 2, 3, 4, 5}}, kShape},
    };
    for (const Case& c : cases) {
        const std::string fund = littleEndianBytes(c.block.fund);
        const std::string margin = littleEndianBytes(c.block.margin);
        // The sizes are counts of cells, not of bytes: a fund of four cells is passed as 4
        // although its string holds 32 bytes. The strings are named locals so that the pointers
        // stay valid through the calls below.
        const BatchSums::BlockBytes bytes{c.block.trials, c.block.years,
                                          fund.data(),    c.block.fund.size(),
                                          margin.data(),  c.block.margin.size()};
        const auto asBlock =
            outcomeOf(c.sums, [&](BatchSums& sums) { sums.add(single(key, c.block)); });
        const auto asBytes = outcomeOf(c.sums, [&](BatchSums& sums) { sums.addBytes(key, bytes); });
        // The block path is pinned to the expected message first, then the byte path is compared
        // with it, in message and in cells. For a failed case the cells compared are the partly
        // added ones.
        EXPECT_EQ(asBlock.first, c.message) << c.name;
        EXPECT_EQ(asBytes.first, asBlock.first) << c.name;
        EXPECT_EQ(asBytes.second, asBlock.second) << c.name;
        // The checks ahead of adding refuse the same blocks, and change nothing.
        const auto checked =
            outcomeOf(c.sums, [&](BatchSums& sums) { sums.checkAdd(single(key, c.block)); });
        const auto checkedBytes =
            outcomeOf(c.sums, [&](BatchSums& sums) { sums.checkAddBytes(key, bytes); });
        EXPECT_EQ(checked.first, c.message) << c.name;
        EXPECT_EQ(checkedBytes.first, c.message) << c.name;
        // Unlike the adding calls, a check that fails must leave the sums equal to the starting
        // ones. With "margin overflow after fund cells" the fund must still be 1 and 2 here, not
        // 11 and 22.
        EXPECT_EQ(checked.second, c.sums) << c.name;
        EXPECT_EQ(checkedBytes.second, c.sums) << c.name;
    }
}

// NaN makes ordered comparisons false, so a range check that merely asks whether a value is too
// large would let it through.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Adds one pair's values to `key`, one trial per row of `fund` and `margin`; a fund row may be
// shorter than the margin's, which gives the block's years.
void addPair(BatchSums& sums, BatchSums::Key key, const std::vector<std::vector<double>>& fund,
             const std::vector<std::vector<double>>& margin) {
    // The first margin row sets the block's years, so `margin` needs at least one row, and no
    // fewer rows than `fund`, whose index is used for both. Callers wrap the whole helper when
    // they expect a failure, so they do not depend on which adder call throws.
    BatchSums::PairAdder adder(sums.blockOf(key, margin.size(), margin.front().size()));
    for (std::size_t t = 0; t < fund.size(); ++t)
        adder.addTrial(t, fund[t].data(), fund[t].size(), margin[t].data());
    adder.finish();
}

// Catches runtime_error, the base class of the range_error caught in the tests above, so either
// type passes here as long as the message matches.
void expectRuntimeError(const std::function<void()>& call, const char* message) {
    try {
        call();
        ADD_FAILURE() << "no exception; expected: " << message;
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), message);
    }
}

TEST(BatchSums, PairCellsCreateZeroBlocksAndOverflowAsRuntimeError) {
    BatchSums sums;
    addPair(sums, {0, 5}, {{1e-4, 2e-4}}, {{3e-4, 4e-4}});
    addPair(sums, {0, 5}, {{1e-4, 2e-4}}, {{3e-4, 4e-4}});
    // One pair gives 1, 2, 3 and 4 units, as 1e-4 is one unit. The second pair finds the block the
    // first created and doubles it. No total appears under {0, -1}, because totals are left to
    // addCodesToTotals.
    EXPECT_EQ(sums.blocks.at({0, 5}), (BatchSums::Block{1, 2, {2, 4}, {6, 8}}));
    EXPECT_FALSE(sums.blocks.contains({0, -1}));
    // Fund values past those given are zero.
    addPair(sums, {5, 1}, {{1e-4}, {}}, {{1e-4, 2e-4, 3e-4}, {4e-4, 5e-4, 6e-4}});
    EXPECT_EQ(sums.blocks.at({5, 1}),
              (BatchSums::Block{2, 3, {1, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}}));

    // 9e14 becomes 9e18 units, just under the 64-bit limit of about 9.22e18. One such value fits,
    // and the second would bring the cell to 1.8e19.
    addPair(sums, {1, 5}, {{9e14}}, {{0}});
    expectRuntimeError([&] { addPair(sums, {1, 5}, {{9e14}}, {{0}}); }, kOverflow);
    // A value out of range is reported before an overflow of the same pair.
    addPair(sums, {2, 5}, {{9e14}}, {{0}});
    expectRuntimeError([&] { addPair(sums, {2, 5}, {{9e14}}, {{kNan}}); }, kOutOfRange);
    // The block at {0, 5} was created with two years, so a row of three does not fit it.
    expectRuntimeError([&] { addPair(sums, {0, 5}, {{0, 0, 0}}, {{0, 0, 0}}); }, kShape);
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
        // The codes drawn are -1, 6, 13 and 20 and the scenarios 0 to 2, so 60 pairs fall on at
        // most 12 keys and blocks receive several pairs.
        const BatchSums::Key key{static_cast<std::int64_t>(random() % 3),
                                 static_cast<int>(random() % 4) * 7 - 1};
        std::vector<std::vector<double>> fund(4, std::vector<double>(5));
        std::vector<std::vector<double>> margin(4, std::vector<double>(5));
        for (auto* rows : {&fund, &margin})
            for (auto& row : *rows)
                for (double& value : row)
                    value = amount(random);
        addPair(codesOnly, key, fund, margin);
        // For a pair of code -1 this line and the next write to the same key, so the pair counts
        // twice. addCodesToTotals has to double such cells as well for the two sums to match.
        addPair(both, key, fund, margin);
        addPair(both, {key.scenario, BatchSums::kTotalCode}, fund, margin);
    }
    codesOnly.addCodesToTotals();
    EXPECT_EQ(codesOnly, both);
}

TEST(BatchSums, TotalsAddToThoseThere) {
    // Cells of pairs of code -1 count twice in the total: as the total and as their code.
    BatchSums sums = single({0, -1}, {1, 1, {100}, {200}});
    sums.blocks.emplace(BatchSums::Key{0, 4}, BatchSums::Block{1, 1, {1}, {2}});
    sums.blocks.emplace(BatchSums::Key{0, 9}, BatchSums::Block{1, 1, {10}, {20}});
    sums.blocks.emplace(BatchSums::Key{2, 4}, BatchSums::Block{2, 1, {3, 4}, {5, 6}});
    sums.addCodesToTotals();
    // 100 counts twice, then codes 4 and 9 add 1 and 10: 211. The margin gives 200 + 200 + 2 + 20
    // = 422.
    EXPECT_EQ(sums.blocks.at({0, -1}), (BatchSums::Block{1, 1, {211}, {422}}));
    // Scenario 2 had no total, so one is created with the shape and cells of its single code, and
    // that code's own block stays unchanged.
    EXPECT_EQ(sums.blocks.at({2, -1}), (BatchSums::Block{2, 1, {3, 4}, {5, 6}}));
    EXPECT_EQ(sums.blocks.at({2, 4}), (BatchSums::Block{2, 1, {3, 4}, {5, 6}}));
}

TEST(BatchSums, TotalsAddedOnThreadsEqualThoseAddedOnOne) {
    // Blocks of many pieces of cells, a total already there under one scenario, and an overflow
    // in one cell deep inside a block, which threads must report as one thread does.
    std::mt19937_64 random(9);
    const std::uint64_t trials = 3000;
    const std::uint64_t years = 11;
    const auto block = [&] {
        BatchSums::Block made{trials, years, std::vector<std::int64_t>(trials * years),
                              std::vector<std::int64_t>(trials * years)};
        // Cells run from -1000000 to 1000000. The remainder is cast to signed before the
        // subtraction, since an unsigned result below a million would wrap round.
        for (auto* cells : {&made.fund, &made.margin})
            for (std::int64_t& cell : *cells)
                cell = static_cast<std::int64_t>(random() % 2000001) - 1000000;
        return made;
    };
    BatchSums sums;
    for (const BatchSums::Key key :
         {BatchSums::Key{0, -1}, BatchSums::Key{0, 3}, BatchSums::Key{0, 8}, BatchSums::Key{2, 3},
          BatchSums::Key{2, 5}, BatchSums::Key{2, 6}})
        sums.blocks.emplace(key, block());
    // The same `work` runs on four threads at once, so it must share out the pieces itself. An
    // exception leaving `work` on one of these threads would end the program, so a failure has to
    // be carried back to the calling thread and thrown there.
    const BatchSums::ThreadRunner fourThreads = [](const std::function<void()>& work) {
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 4; ++thread)
            threads.emplace_back(work);
        // Joining before the vector goes away is required: destroying a thread that is still
        // joinable terminates the program. It also means the work is finished when the runner
        // returns.
        for (std::thread& thread : threads)
            thread.join();
    };
    for (const bool overflows : {false, true}) {
        // `one` is changed first and then copied, so both runs start from the same cells. The
        // changed margin cell is number 32993 of 33000. Whether max really overflows there depends
        // on the signs of the drawn cells it is added to, so another seed, shape or order of keys
        // can change the outcome.
        BatchSums one = sums;
        if (overflows)
            one.blocks.at({2, 5}).margin[trials * years - 7] =
                std::numeric_limits<std::int64_t>::max();
        BatchSums threaded = one;
        const auto outcome = [](BatchSums& totalled, const auto& addTotals) -> std::string {
            try {
                addTotals(totalled);
                return {};
            } catch (const std::range_error& error) {
                return error.what();
            }
        };
        EXPECT_EQ(outcome(one, [](BatchSums& s) { s.addCodesToTotals(); }),
                  overflows ? kOverflow : "");
        EXPECT_EQ(outcome(threaded, [&](BatchSums& s) { s.addCodesToTotals(fourThreads); }),
                  overflows ? kOverflow : "");
        // After an overflow just the message is compared, as the cells may be partly added.
        if (overflows)
            continue;
        EXPECT_EQ(threaded, one);
        // The total held cells already: they count twice, as the total and as code -1.
        const auto cells = [&](BatchSums::Key key) -> const std::vector<std::int64_t>& {
            return sums.blocks.at(key).fund;
        };
        const std::vector<std::int64_t>& total = threaded.blocks.at({0, -1}).fund;
        // The expected values come from `sums`, which neither run touched. ASSERT stops at the
        // first wrong cell instead of reporting up to 33000 of them.
        for (std::size_t i = 0; i < total.size(); ++i)
            ASSERT_EQ(total[i], 2 * cells({0, -1})[i] + cells({0, 3})[i] + cells({0, 8})[i]) << i;
        EXPECT_EQ(threaded.blocks.at({2, -1}).margin.back(),
                  sums.blocks.at({2, 3}).margin.back() + sums.blocks.at({2, 5}).margin.back() +
                      sums.blocks.at({2, 6}).margin.back());
    }
}

TEST(BatchSums, UnitsRoundHalfAwayFromZeroAndRefuseWhatCannotBeSummed) {
    // Ties show the rule: 2.5e-4 is 2.5 units and must give 3, where rounding half to even would
    // give 2. The last two rows are large amounts that still have to be accepted.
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
        // The margin gets the opposite amount, so each row also checks that rounding is symmetric
        // about zero.
        addPair(sums, {0, 1}, {{amount}}, {{-amount}});
        EXPECT_EQ(sums.blocks.at({0, 1}).fund, std::vector<std::int64_t>{units}) << amount;
        EXPECT_EQ(sums.blocks.at({0, 1}).margin, std::vector<std::int64_t>{-units}) << amount;
    }
    // Random amounts round as std::round does.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> amount(-1e6, 1e6);
    for (int i = 0; i < 10000; ++i) {
        // Odd passes aim at ties: a whole number divided by 2e4 is a multiple of half a unit. For
        // example 3 / 2e4 is 1.5 units and rounds to 2.
        const double value = i % 2 == 0 ? amount(random) : std::round(amount(random)) / 2e4;
        BatchSums sums;
        addPair(sums, {0, 1}, {{value}}, {{0.0}});
        ASSERT_EQ(sums.blocks.at({0, 1}).fund.front(),
                  static_cast<std::int64_t>(std::round(value * BatchSums::kUnitsPerCurrency)))
            << value;
    }

    // 9.0001e14 would be 9.0001e18 units, which a 64-bit integer could still hold. It is refused
    // all the same, so the limit on a single amount is tighter than the one on the sums.
    for (const double bad :
         {kNan, std::numeric_limits<double>::infinity(), 9.0001e14, -9.0001e14}) {
        BatchSums sums;
        expectRuntimeError([&] { addPair(sums, {0, 1}, {{0.0}}, {{bad}}); }, kOutOfRange);
    }
}

} // namespace
} // namespace kivo::analysis
