#include "grid/run/ordered_sums.h"

#include "analysis/adequacy_study.h"
#include "analysis/tests/support/golden_study.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

namespace kivo::grid {
namespace {

using analysis::AdequacyStudy;
using analysis::BatchSums;
using analysis::StudyPartial;

struct OrderCase {
    const char* name;
    std::vector<std::pair<int, int>> ranges; // in the order they arrive
};

TEST(OrderedSums, GiveTheSumsOfTheWholeStudyInWhateverOrderTheRangesArrive) {
    const analysis::StudyInputs study = kivo::test::goldenStudyInputs();
    const BatchSums whole = AdequacyStudy::executeRange(study, 0, 6, {}).sums;
    const OrderCase cases[] = {
        {"in order", {{0, 2}, {2, 3}, {3, 6}}},
        {"reversed", {{3, 6}, {2, 3}, {0, 2}}},
        {"the first last", {{2, 3}, {3, 6}, {0, 2}}},
        {"one range", {{0, 6}}},
        {"pair by pair, scrambled", {{4, 5}, {0, 1}, {5, 6}, {1, 2}, {3, 4}, {2, 3}}},
    };
    for (const OrderCase& c : cases) {
        OrderedSums sums;
        QList<StudyPartial> partials;
        for (const auto& [first, end] : c.ranges) {
            partials.append(AdequacyStudy::executeRange(study, first, end, {}));
            sums.take(partials.last());
            EXPECT_TRUE(partials.last().sums.blocks.empty()) << c.name;
        }
        std::move(sums).giveTo(partials);
        // The partial of the first pairs holds the total, the others nothing.
        for (const StudyPartial& partial : partials) {
            if (partial.first == 0)
                EXPECT_TRUE(partial.sums == whole) << c.name;
            else
                EXPECT_TRUE(partial.sums.blocks.empty()) << c.name;
        }
        const auto assembled = AdequacyStudy::assemble(study, partials, {});
        const auto local =
            AdequacyStudy::assemble(study, {AdequacyStudy::executeRange(study, 0, 6, {})}, {});
        ASSERT_TRUE(assembled.ok() && local.ok()) << c.name;
        EXPECT_EQ(assembled->aggregates.size(), local->aggregates.size()) << c.name;
        for (qsizetype i = 0; i < local->aggregates.size(); ++i) {
            EXPECT_EQ(assembled->aggregates[i].fundBand, local->aggregates[i].fundBand) << c.name;
            EXPECT_EQ(assembled->aggregates[i].marginBand, local->aggregates[i].marginBand)
                << c.name;
        }
    }
}

// One block of a single cell, for the range [first, end).
StudyPartial cellPartial(std::int64_t first, std::int64_t end, std::int64_t cell) {
    StudyPartial partial;
    partial.first = first;
    partial.end = end;
    partial.sums.blocks[{0, BatchSums::kTotalCode}] = {1, 1, {cell}, {0}};
    return partial;
}

TEST(OrderedSums, MeetAnOverflowWhereAssemblyInPairOrderMeetsIt) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // In pair order most + 1 overflows before -1 would bring the total back.
    OrderedSums sums;
    StudyPartial last = cellPartial(2, 3, -1);
    StudyPartial first = cellPartial(0, 1, most);
    StudyPartial middle = cellPartial(1, 2, 1);
    sums.take(last);
    sums.take(first);
    EXPECT_THROW(sums.take(middle), std::range_error);
}

} // namespace
} // namespace kivo::grid
