#include "grid/run/ordered_sums.h"

#include "analysis/adequacy_study.h"
#include "analysis/tests/support/golden_study.h"
#include "grid/tests/hooks/failing_allocations.h"
#include "grid/wire/frame.h"
#include "grid/wire/result_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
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

// Every second range arrives as a result whose sums stay in its bytes, the others with their own;
// with a reader, those that wait are let go of and read again from where the run keeps them.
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
    for (const bool kept : {false, true}) {
        for (const OrderCase& c : cases) {
            SCOPED_TRACE(kept ? "waiting where the run keeps them" : "waiting in memory");
            std::map<std::pair<std::int64_t, std::int64_t>, BatchSums> keeping;
            std::vector<std::int64_t> readAgain;
            OrderedSums sums;
            if (kept) {
                sums = OrderedSums([&](std::int64_t first, std::int64_t end) -> Outcome<BatchSums> {
                    readAgain.push_back(first);
                    return Outcome<BatchSums>::success(keeping.at({first, end}));
                });
            }
            QList<StudyPartial> partials;
            std::int64_t next = 0;
            std::int64_t takenPairs = 0;
            std::vector<std::int64_t> waited;
            for (const auto& [first, end] : c.ranges) {
                StudyPartial partial = AdequacyStudy::executeRange(study, first, end, {});
                keeping[{first, end}] = partial.sums;
                if (first != next)
                    waited.push_back(first);
                ReceivedSums inBytes;
                if (partials.size() % 2 == 1) {
                    const QByteArray frame = resultFrame(1, partial);
                    Outcome<ReceivedMessage> received =
                        receiveMessage(QByteArrayView(frame).sliced(frameHeaderSize), study, frame);
                    ASSERT_TRUE(received.ok() && received->partial->ok()) << c.name;
                    partial = **std::move(received->partial);
                    inBytes = std::move(received->sums);
                    ASSERT_FALSE(inBytes.blocks.empty()) << c.name;
                }
                partials.append(std::move(partial));
                sums.take(partials.last(), std::move(inBytes));
                EXPECT_TRUE(partials.last().sums.blocks.empty()) << c.name;
                next = sums.nextPair();
                takenPairs += end - first;
                EXPECT_EQ(sums.holdsWaiting(), !kept && takenPairs != next) << c.name;
            }
            // Each range that waited was read again once, in pair order.
            std::sort(waited.begin(), waited.end());
            EXPECT_EQ(readAgain, kept ? waited : std::vector<std::int64_t>{}) << c.name;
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
                EXPECT_EQ(assembled->aggregates[i].fundBand, local->aggregates[i].fundBand)
                    << c.name;
                EXPECT_EQ(assembled->aggregates[i].marginBand, local->aggregates[i].marginBand)
                    << c.name;
            }
        }
    }
}

// One block of a single fund cell and a single margin cell, one of them `cell` and the other 0, for
// the range [first, end).
StudyPartial cellPartial(std::int64_t first, std::int64_t end, std::int64_t cell,
                         bool inMargin = false) {
    StudyPartial partial;
    partial.first = first;
    partial.end = end;
    partial.sums.blocks[{0, BatchSums::kTotalCode}] =
        inMargin ? BatchSums::Block{1, 1, {0}, {cell}} : BatchSums::Block{1, 1, {cell}, {0}};
    return partial;
}

// The sums of a single-cell partial, left in bytes as a received result leaves them.
// `room` bytes more are reserved, so that cells a test appends leave the blocks' pointers valid.
ReceivedSums cellBytes(std::int64_t cell, bool inMargin = false, qsizetype room = 0) {
    ReceivedSums sums;
    sums.bytes.reserve(2 * 8 + room);
    const std::int64_t none = 0;
    for (const std::int64_t value : {inMargin ? none : cell, inMargin ? cell : none}) {
        for (int shift = 0; shift < 64; shift += 8)
            sums.bytes.append(static_cast<char>(static_cast<std::uint64_t>(value) >> shift & 0xff));
    }
    sums.blocks[{0, BatchSums::kTotalCode}] = {
        1, 1, sums.bytes.constData(), 1, sums.bytes.constData() + 8, 1};
    return sums;
}

TEST(OrderedSums, RefuseTheRangeWhereAssemblyInPairOrderMeetsAnOverflowAndKeepTheTotal) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        bool inBytes[3]; // of the ranges arriving last, first and middle
    };
    const Case cases[] = {Case{"own sums", {false, false, false}},
                          Case{"sums in bytes", {true, true, true}},
                          Case{"the middle in bytes", {false, false, true}},
                          Case{"the first in bytes", {false, true, false}}};
    for (const Case& c : cases) {
        for (const bool inMargin : {false, true}) {
            SCOPED_TRACE(inMargin ? "the margin overflows" : "the fund overflows");
            // In pair order most + 1 overflows before -1 would bring the total back.
            const std::int64_t ranges[3][3] = {{2, 3, -1}, {0, 1, most}, {1, 2, 1}};
            OrderedSums sums;
            for (int i = 0; i < 3; ++i) {
                const auto [first, end, cell] = ranges[i];
                StudyPartial partial = cellPartial(first, end, cell, inMargin);
                ReceivedSums received;
                if (c.inBytes[i]) {
                    partial.sums = {};
                    received = cellBytes(cell, inMargin);
                }
                const std::optional<RefusedSums> refused = sums.take(partial, std::move(received));
                ASSERT_EQ(refused.has_value(), i == 2) << c.name;
                if (refused) {
                    EXPECT_EQ(refused->first, 1) << c.name;
                    EXPECT_EQ(refused->reason.toStdString(),
                              "batch sum overflow: the block is too large for exact 64-bit "
                              "accumulation");
                    EXPECT_FALSE(refused->totalLost) << c.name;
                }
            }
            // The refused range taken again with sums that fit: the total is as if it never
            // came.
            StudyPartial again = cellPartial(1, 2, -1, inMargin);
            ASSERT_FALSE(sums.take(again).has_value()) << c.name;
            QList<StudyPartial> partials{cellPartial(0, 3, 0)};
            std::move(sums).giveTo(partials);
            EXPECT_EQ(partials[0].sums, cellPartial(0, 3, most - 2, inMargin).sums) << c.name;
        }
    }
}

TEST(OrderedSums, ARangeWhoseSumsCannotBeReadAgainIsRefusedAndTheTotalKept) {
    std::map<std::int64_t, std::int64_t> cells; // by first pair
    bool unreadable = true;
    OrderedSums sums([&](std::int64_t first, std::int64_t end) -> Outcome<BatchSums> {
        if (first == 1 && std::exchange(unreadable, false))
            return fail(QStringLiteral("the chunk cannot be read"));
        return Outcome<BatchSums>::success(cellPartial(first, end, cells.at(first)).sums);
    });
    const auto take = [&](std::int64_t first, std::int64_t cell) {
        cells[first] = cell;
        StudyPartial partial = cellPartial(first, first + 1, cell);
        return sums.take(partial);
    };
    ASSERT_FALSE(take(1, 7).has_value());
    ASSERT_FALSE(take(2, 11).has_value());
    EXPECT_FALSE(sums.holdsWaiting());
    const std::optional<RefusedSums> refused = take(0, 5);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->first, 1);
    EXPECT_EQ(refused->end, 2);
    EXPECT_EQ(refused->reason.toStdString(), "the chunk cannot be read");
    EXPECT_FALSE(refused->totalLost);
    EXPECT_EQ(sums.nextPair(), 1);
    // Taken again, the range is added, and the one that waited after it with it.
    ASSERT_FALSE(take(1, 7).has_value());
    EXPECT_EQ(sums.nextPair(), 3);
    QList<StudyPartial> partials{cellPartial(0, 3, 0)};
    std::move(sums).giveTo(partials);
    EXPECT_EQ(partials[0].sums, cellPartial(0, 3, 5 + 7 + 11).sums);
}

TEST(OrderedSums, AnAdditionThatRunsOutOfMemoryPartWayReportsTheTotalLost) {
    // The first range brings the sums of one scenario; the next adds to them, then brings a
    // scenario of its own, left in its bytes, whose block of a MiB cannot be made.
    constexpr std::uint64_t kTrials = 131072;
    OrderedSums sums;
    StudyPartial first = cellPartial(0, 1, 5);
    ASSERT_FALSE(sums.take(first).has_value());
    StudyPartial second = cellPartial(1, 2, 0);
    second.sums = {};
    const auto blockBytes = qsizetype(2 * kTrials * 8);
    ReceivedSums received = cellBytes(7, false, blockBytes);
    received.bytes.append(QByteArray(blockBytes, '\0'));
    const char* cells = received.bytes.constData() + 16;
    received.blocks[{1, BatchSums::kTotalCode}] = {kTrials, 1, cells, kTrials, cells + kTrials * 8,
                                                   kTrials};
    test::failAllocationsFrom(kTrials * 8);
    const std::optional<RefusedSums> refused = sums.take(second, std::move(received));
    test::failAllocationsFrom(0);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->first, 1);
    EXPECT_EQ(refused->end, 2);
    EXPECT_EQ(refused->reason.toStdString(), "std::bad_alloc");
    EXPECT_TRUE(refused->totalLost);
}

} // namespace
} // namespace kivo::grid
