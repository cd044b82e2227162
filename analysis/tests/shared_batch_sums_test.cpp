#include "analysis/shared_batch_sums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kivo::analysis {
namespace {

// A workspace as evaluatePair leaves it: random fund and margin paths of `trials` trials over a
// horizon of `years` years, for the block of `key`.
PairWorkspace randomPair(BatchSums::Key key, std::uint64_t trials, std::uint64_t years,
                         std::mt19937_64& random) {
    std::uniform_real_distribution<double> amount(-1e4, 1e4);
    PairWorkspace workspace;
    workspace.key = key;
    workspace.trials = trials;
    workspace.years = years;
    workspace.policyCount = 3.0;
    workspace.solvency.adequacy.inForce.assign(years, 0);
    for (std::vector<double>* paths :
         {&workspace.solvency.fundPaths, &workspace.solvency.marginPaths}) {
        paths->resize(trials * years);
        for (double& value : *paths)
            value = amount(random);
    }
    workspace.survival.assign(years + 1, 0.75);
    return workspace;
}

// Hands the cells of the pair in `workspace` to worker `worker` of `sums` as a pair evaluation
// does: its paths in blocks of up to 32 trials, year-major.
void addPair(SharedBatchSums& sums, PairWorkspace& workspace, std::size_t worker) {
    constexpr std::size_t kLanes = 32;
    const std::size_t years = workspace.solvency.adequacy.inForce.size();
    PairCells& cells = sums.cellsOf(worker);
    cells.begin(workspace);
    std::vector<double> fund(years * kLanes);
    std::vector<double> margin(years * kLanes);
    for (std::size_t first = 0; first < workspace.trials; first += kLanes) {
        const std::size_t count = std::min<std::size_t>(kLanes, workspace.trials - first);
        for (std::size_t lane = 0; lane < count; ++lane) {
            for (std::size_t year = 0; year < years; ++year) {
                const std::size_t cell = (first + lane) * years + year;
                fund[year * kLanes + lane] = workspace.solvency.fundPaths[cell];
                margin[year * kLanes + lane] = workspace.solvency.marginPaths[cell];
            }
        }
        cells.add(workspace,
                  kivo::engine::PathBlock{first, count, kLanes, years, fund.data(), margin.data()});
    }
    cells.finish();
}

// Eight workers adding at once, often to the same slices of two blocks, give the cells of one
// worker adding every pair alone: pairs small enough for workers to hold their cells, and pairs
// added straight into the range's blocks.
TEST(SharedBatchSums, ManyWorkersAtOnceAddWhatOneAddsAlone) {
    constexpr std::size_t kWorkers = 8;
    struct Case {
        const char* name;
        int pairs;
        std::uint64_t trials;
    };
    for (const Case& c : {Case{"held", 160, 67}, Case{"straight", 24, 1460}}) {
        std::mt19937_64 random(3);
        std::vector<PairWorkspace> pairs;
        for (int i = 0; i < c.pairs; ++i)
            pairs.push_back(randomPair({0, i % 3 == 0 ? 4 : 9}, c.trials, 90, random));

        SharedBatchSums alone(1);
        for (PairWorkspace& pair : pairs)
            addPair(alone, pair, 0);
        SharedBatchSums together(kWorkers);
        {
            std::vector<std::jthread> workers;
            for (std::size_t worker = 0; worker < kWorkers; ++worker) {
                workers.emplace_back([&, worker] {
                    for (std::size_t i = worker; i < pairs.size(); i += kWorkers)
                        addPair(together, pairs[i], worker);
                });
            }
        }
        const BatchSums expected = alone.take();
        EXPECT_EQ(expected.blocks.size(), 2u) << c.name;
        EXPECT_EQ(together.take(), expected) << c.name;
    }
}

TEST(SharedBatchSums, RefusesPairsThatCannotBeSummed) {
    struct Case {
        const char* name;
        std::uint64_t trials;
        double value;
        const char* message;
    };
    const std::vector<Case> cases{
        {"another shape", 6, 1.0, "batch sums with different shapes cannot be combined"},
        {"not a number", 5, std::numeric_limits<double>::quiet_NaN(),
         "batch value out of range for exact accumulation"},
        {"beyond the limit", 5, 1e15, "batch value out of range for exact accumulation"},
    };
    std::mt19937_64 random(4);
    for (const Case& c : cases) {
        SharedBatchSums sums(2);
        PairWorkspace first = randomPair({1, 2}, 5, 4, random);
        addPair(sums, first, 0);
        PairWorkspace second = randomPair({1, 2}, c.trials, 4, random);
        second.solvency.marginPaths.back() = c.value;
        try {
            addPair(sums, second, 1);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
}

// Two pairs whose margin cells fit alone but not together overflow whether one worker adds both
// or each worker holds one until its cells are drained into the range's block.
TEST(SharedBatchSums, ReportsOverflowWhereverTheCellsMeet) {
    constexpr const char* kOverflow =
        "batch sum overflow: the block is too large for exact 64-bit accumulation";
    std::mt19937_64 random(5);
    for (const std::size_t secondWorker : {0u, 1u}) {
        SharedBatchSums sums(2);
        std::vector<PairWorkspace> pairs;
        for (int i = 0; i < 2; ++i) {
            pairs.push_back(randomPair({0, 1}, 3, 4, random));
            pairs.back().solvency.marginPaths.assign(12, 2.5e14); // 7.5e18 units a cell
        }
        try {
            addPair(sums, pairs[0], 0);
            addPair(sums, pairs[1], secondWorker);
            sums.take();
            ADD_FAILURE() << "second worker " << secondWorker << ": no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), kOverflow) << "second worker " << secondWorker;
        }
    }
}

} // namespace
} // namespace kivo::analysis
