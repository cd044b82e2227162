#pragma once

// The messages of one task on a prepared job: "task" and "cancel" from the studio, "progress",
// "result" and "heartbeat" from the worker. Each record writes its keys in the protocol's order
// and reads a received map by the grid's reading rules (cbor_fields.h). Plain values; usable
// from any thread.

#include "core/outcome.h"

#include <QByteArray>
#include <QCborMap>
#include <QString>

namespace kivo::grid {

struct TaskMessage {
    qint64 task = 0; // chosen by the studio, echoed in "progress" and "result"
    qint64 first = -1;
    qint64 end = -1; // exclusive

    QCborMap toCbor() const;

    // The task a worker with `pairs` pairs accepts: 0 <= first < end <= pairs, else
    // "Invalid task range.".
    static Outcome<TaskMessage> read(const QCborMap& message, qint64 pairs);
};

struct ProgressMessage {
    qint64 task = 0;
    qint64 done = 0;  // pairs of the range finished
    qint64 total = 0; // pairs in the range
    QString activity; // the pair in work; empty until the study's first report

    QCborMap toCbor() const;
    static ProgressMessage read(const QCborMap& message);
};

// The two chunk files of a computed range, as their bytes.
struct ChunkContent {
    QByteArray rows;
    QByteArray sums;

    QCborMap toCbor() const;
    static ChunkContent read(const QCborMap& chunk);
};

struct ResultMessage {
    qint64 task = 0;
    bool chunk = false; // the payload is a ChunkContent map rather than a partial-result map
    QCborMap payload;

    QCborMap toCbor() const;

    // A result carries its chunk form when it has the key "chunk", else the partial form; the
    // payload of a missing or mistyped key reads as an empty map.
    static ResultMessage read(const QCborMap& message);
};

// The partial of a task cancelled before it began computing: the range and the cancelled flag.
QCborMap cancelledBeforeStart(qint64 first, qint64 end);

// A "cancel" stops whatever task the connection runs, whatever task it names.
QCborMap cancelMessage(qint64 task);

QCborMap heartbeatMessage();

} // namespace kivo::grid
