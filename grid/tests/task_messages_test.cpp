/*
 * Checks which keys the task messages write, in which order, and what reading makes of absent,
 * mistyped or fractional fields. The task range is tested by a table: each row puts raw CBOR
 * values into an otherwise valid message and reads it against a study of 40 pairs. The other tests
 * build messages directly, look at their keys and read them back.
 */
#include "grid/wire/task_messages.h"

#include "core/tests/support/text_printers.h"
#include "grid/tests/support/case_names.h"
#include "grid/tests/support/cbor_keys.h"

#include <QCborArray>

#include <gtest/gtest.h>

#include <limits>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

// The two bounds are raw CBOR values so that a row can hold text, a double or nothing. The last
// two fields count only in accepted rows.
struct TaskCase {
    const char* name;
    QCborValue first;
    QCborValue end;
    bool accepted;
    qint64 readFirst;
    qint64 readEnd;
};

const qint64 pairs = 40;
// Marks a key to be left out of the message. Only `first` is checked for it; `end` is inserted as
// it stands.
const QCborValue absent{QCborValue::Undefined};

// Ranges are half-open: 39 to 40 is the last pair alone, 5 to 5 holds nothing, and an end of 40
// passes where 41 does not. Fractions are cut before use, so 10.7 to 20.2 reads as 10 to 20.
const TaskCase taskCases[] = {
    {"the whole study", 0, pairs, true, 0, pairs},
    {"one pair", 39, 40, true, 39, 40},
    {"doubles are truncated", 10.7, 20.2, true, 10, 20},
    {"an empty range", 5, 5, false, 0, 0},
    {"a negative first", -1, 5, false, 0, 0},
    {"an end past the pairs", 0, pairs + 1, false, 0, 0},
    {"end before first", 6, 5, false, 0, 0},
    {"first absent", absent, 5, false, 0, 0},
    {"end as text", 0, QStringLiteral("5"), false, 0, 0},
    {"first not a number", std::numeric_limits<double>::quiet_NaN(), 5, false, 0, 0},
    {"end beyond every integer", 0, 1e300, false, 0, 0},
};

class TaskMessageTable : public testing::TestWithParam<TaskCase> {};

TEST_P(TaskMessageTable, AcceptsOnlyARangeWithinThePairs) {
    const TaskCase& c = GetParam();
    // Starting from a valid message leaves the range as the only possible cause of a refusal.
    QCborMap map = TaskMessage{7, 0, 1}.toCbor();
    map.remove(QLatin1String("first"));
    map.remove(QLatin1String("end"));
    if (!c.first.isUndefined())
        map.insert(QLatin1String("first"), c.first);
    map.insert(QLatin1String("end"), c.end);
    const auto task = TaskMessage::read(map, pairs);
    if (!c.accepted) {
        // All refused rows share one text, and there is no value to look at after it.
        EXPECT_EQ(task.error, QStringLiteral("Invalid task range."));
        return;
    }
    ASSERT_TRUE(task.ok()) << task.error.toStdString();
    EXPECT_EQ(task.value->task, 7);
    EXPECT_EQ(task.value->first, c.readFirst);
    EXPECT_EQ(task.value->end, c.readEnd);
}

INSTANTIATE_TEST_SUITE_P(Tasks, TaskMessageTable, testing::ValuesIn(taskCases), caseName<TaskCase>);

TEST(TaskMessage, WritesItsKeysInOrderAndAnAbsentIdReadsZero) {
    QCborMap map = TaskMessage{3, 10, 20}.toCbor();
    EXPECT_EQ(keysOf(map), (QStringList{"type", "task", "first", "end"}));
    map.remove(QLatin1String("task"));
    // The end, 20, equals the number of pairs and is still accepted, so only the absent id is
    // under test here.
    EXPECT_EQ(TaskMessage::read(map, 20).value->task, 0);
}

TEST(ProgressMessage, TravelsAndReadsDefaults) {
    const ProgressMessage progress{3, 12, 40, QStringLiteral("P12 · Base")};
    const QCborMap map = progress.toCbor();
    EXPECT_EQ(keysOf(map), (QStringList{"type", "task", "done", "total", "activity"}));
    const ProgressMessage read = ProgressMessage::read(map);
    EXPECT_EQ(read.task, 3);
    EXPECT_EQ(read.done, 12);
    EXPECT_EQ(read.total, 40);
    EXPECT_EQ(read.activity, progress.activity);
    QCborMap sparse;
    sparse.insert(QLatin1String("type"), QLatin1String("progress"));
    // Cut towards zero, not rounded: 4.99 reads as 4.
    sparse.insert(QLatin1String("done"), 4.99);
    const ProgressMessage defaults = ProgressMessage::read(sparse);
    EXPECT_EQ(defaults.done, 4);
    EXPECT_TRUE(defaults.activity.isEmpty());
}

// The flag picks the key that the payload is written under, and the reader learns the form from
// the key it finds.
TEST(ResultMessage, CarriesExactlyOneForm) {
    QCborMap partial;
    partial.insert(QLatin1String("first"), 0);
    const QCborMap partialForm = ResultMessage{5, false, partial}.toCbor();
    EXPECT_EQ(keysOf(partialForm), (QStringList{"type", "task", "partial"}));
    const ChunkContent chunk{QByteArray("rows-bytes"), QByteArray("sums-bytes")};
    const QCborMap chunkForm = ResultMessage{6, true, chunk.toCbor()}.toCbor();
    EXPECT_EQ(keysOf(chunkForm), (QStringList{"type", "task", "chunk"}));
    EXPECT_EQ(keysOf(chunkForm.value(QLatin1String("chunk")).toMap()),
              (QStringList{"rows", "sums"}));

    const ResultMessage readPartial = ResultMessage::read(partialForm);
    EXPECT_EQ(readPartial.task, 5);
    EXPECT_FALSE(readPartial.chunk);
    EXPECT_EQ(readPartial.payload, partial);
    const ResultMessage readChunk = ResultMessage::read(chunkForm);
    EXPECT_TRUE(readChunk.chunk);
    const ChunkContent content = ChunkContent::read(readChunk.payload);
    EXPECT_EQ(content.rows, chunk.rows);
    EXPECT_EQ(content.sums, chunk.sums);
}

// The presence of the "chunk" key decides the form, whatever its value: text under it still reads
// as a chunk, but with an empty payload. Without either key the result reads as an empty partial.
// The fractional id 2.5 becomes 2.
TEST(ResultMessage, ReadsMissingOrMistypedFormsAsEmptyMaps) {
    QCborMap neither;
    neither.insert(QLatin1String("type"), QLatin1String("result"));
    neither.insert(QLatin1String("task"), 2.5);
    const ResultMessage none = ResultMessage::read(neither);
    EXPECT_EQ(none.task, 2);
    EXPECT_FALSE(none.chunk);
    EXPECT_TRUE(none.payload.isEmpty());
    QCborMap chunkAsText = neither;
    chunkAsText.insert(QLatin1String("chunk"), QStringLiteral("rows"));
    const ResultMessage text = ResultMessage::read(chunkAsText);
    EXPECT_TRUE(text.chunk);
    EXPECT_TRUE(text.payload.isEmpty());
    QCborMap sumsAsText;
    sumsAsText.insert(QLatin1String("rows"), QByteArray("r"));
    // Text is not converted to bytes, so these sums read as empty rather than as "s".
    sumsAsText.insert(QLatin1String("sums"), QStringLiteral("s"));
    EXPECT_TRUE(ChunkContent::read(sumsAsText).sums.isEmpty());
}

TEST(TaskMessages, ShortFormsHoldOnlyTheirKeys) {
    // This map has no "type" key because it is the payload of an answer, not a message of its own.
    EXPECT_EQ(keysOf(cancelledBeforeStart(5, 9)), (QStringList{"first", "end", "cancelled"}));
    // isTrue() holds only for the CBOR boolean, so a 1 in its place would fail.
    EXPECT_TRUE(cancelledBeforeStart(5, 9).value(QLatin1String("cancelled")).isTrue());
    EXPECT_EQ(keysOf(cancelMessage(4)), (QStringList{"type", "task"}));
    EXPECT_EQ(keysOf(heartbeatMessage()), (QStringList{"type"}));
    EXPECT_EQ(heartbeatMessage().value(QLatin1String("type")).toString(),
              QStringLiteral("heartbeat"));
}

} // namespace
