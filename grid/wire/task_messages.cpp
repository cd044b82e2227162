/*
 * Converts the messages of a running task between plain records and CBOR maps. Writing starts from
 * the map that messageOfType makes and adds the record's fields; reading takes them back by the
 * same keys. Only TaskMessage::read can fail, since a range has to be checked against the job; the
 * other readers accept what they find and leave judgement to the caller.
 */
#include "grid/wire/task_messages.h"

#include "grid/wire/cbor_fields.h"

namespace kivo::grid {

QCborMap TaskMessage::toCbor() const {
    // QCborMap keeps insertion order, so the order of the insert calls is the order of the keys on
    // the wire.
    QCborMap message = messageOfType(QLatin1String("task"));
    message.insert(QLatin1String("task"), task);
    message.insert(QLatin1String("first"), first);
    message.insert(QLatin1String("end"), end);
    return message;
}

Outcome<TaskMessage> TaskMessage::read(const QCborMap& message, qint64 pairs) {
    TaskMessage task;
    // With -1 as the fallback, a message lacking a bound fails the range test; a fallback of 0
    // would let a missing "first" pass as pair 0.
    task.first = cborInteger(message.value(QLatin1String("first")), -1);
    task.end = cborInteger(message.value(QLatin1String("end")), -1);
    // With 10 pairs, 0 to 10 is the whole job and passes, while 4 to 4 is empty and 4 to 11 runs
    // past the end. The bounds are compared, not subtracted, so extreme values cannot overflow.
    if (task.first < 0 || task.end <= task.first || task.end > pairs)
        return fail(QStringLiteral("Invalid task range."));
    task.task = cborInteger(message.value(QLatin1String("task")));
    return Outcome<TaskMessage>::success(task);
}

QCborMap ProgressMessage::toCbor() const {
    QCborMap message = messageOfType(QLatin1String("progress"));
    message.insert(QLatin1String("task"), task);
    message.insert(QLatin1String("done"), done);
    message.insert(QLatin1String("total"), total);
    message.insert(QLatin1String("activity"), activity);
    return message;
}

ProgressMessage ProgressMessage::read(const QCborMap& message) {
    // Positional: the order must follow the fields of the struct, and swapping done and total
    // would still compile.
    return {cborInteger(message.value(QLatin1String("task"))),
            cborInteger(message.value(QLatin1String("done"))),
            cborInteger(message.value(QLatin1String("total"))),
            cborText(message.value(QLatin1String("activity")))};
}

QCborMap ChunkContent::toCbor() const {
    QCborMap chunk;
    chunk.insert(QLatin1String("rows"), rows);
    chunk.insert(QLatin1String("sums"), sums);
    return chunk;
}

ChunkContent ChunkContent::read(const QCborMap& chunk) {
    return {cborBytes(chunk.value(QLatin1String("rows"))),
            cborBytes(chunk.value(QLatin1String("sums")))};
}

QCborMap ResultMessage::toCbor() const {
    QCborMap message = messageOfType(QLatin1String("result"));
    message.insert(QLatin1String("task"), task);
    // The key's name is the only sign of the payload's form; no separate field carries the flag.
    message.insert(chunk ? QLatin1String("chunk") : QLatin1String("partial"), payload);
    return message;
}

ResultMessage ResultMessage::read(const QCborMap& message) {
    ResultMessage result;
    result.task = cborInteger(message.value(QLatin1String("task")));
    // Presence alone decides, so a message with both keys reads as a chunk and its "partial" is
    // ignored.
    result.chunk = message.contains(QLatin1String("chunk"));
    result.payload =
        cborMap(message.value(result.chunk ? QLatin1String("chunk") : QLatin1String("partial")));
    return result;
}

QCborMap cancelledBeforeStart(qint64 first, qint64 end) {
    QCborMap partial;
    partial.insert(QLatin1String("first"), first);
    partial.insert(QLatin1String("end"), end);
    partial.insert(QLatin1String("cancelled"), true);
    return partial;
}

QCborMap cancelMessage(qint64 task) {
    QCborMap message = messageOfType(QLatin1String("cancel"));
    message.insert(QLatin1String("task"), task);
    return message;
}

QCborMap heartbeatMessage() {
    return messageOfType(QLatin1String("heartbeat"));
}

} // namespace kivo::grid
