#pragma once

// The "result" message in its partial form, the one message of a grid run large enough for a
// CBOR value tree to cost: written by a worker straight from its partial into the frame's bytes,
// and read by the studio straight from them. Pure functions; safe on any thread.

#include "analysis/study_inputs.h"
#include "analysis/study_partial.h"
#include "core/outcome.h"
#include "grid/wire/partial_layout.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCborMap>

#include <optional>

namespace kivo::grid {

// The frame of the result of `task` carrying `partial`: the bytes
// encodeFrame(ResultMessage{task, false, partialToCbor(partial)}.toCbor()) gives.
QByteArray resultFrame(qint64 task, const analysis::StudyPartial& partial);

// The frame of the result of `task` in its chunk form, the two files' bytes read straight into it:
// the bytes encodeFrame(ResultMessage{task, true, ChunkContent{rows, sums}.toCbor()}.toCbor())
// gives, with the files held once. Fails with the text of a file that cannot be read whole.
Outcome<QByteArray> chunkResultFrame(qint64 task, const QString& rowsPath, const QString& sumsPath);

// A result's chunk files left in the bytes that carried them.
struct ReceivedChunk {
    QByteArray bytes; // holds both views
    QByteArrayView rows;
    QByteArrayView sums;
};

// One message received on a studio's link to a worker.
struct ReceivedMessage {
    // The message's map; of a result read straight from its bytes only "type" and "task".
    QCborMap message;
    // Of a "result" in its partial form: the partial, or the text partialFromCbor refuses it with.
    std::optional<Outcome<analysis::StudyPartial>> partial;
    // Of a result read straight from bytes held by receiveMessage's `holder`: the partial's batch
    // sums, left in those bytes (the partial's own sums are then empty).
    ReceivedSums sums;
    // Of a result in its chunk form laid out as chunkResultFrame writes it, in bytes `holder`
    // holds: its files, left in those bytes (the message's map then holds no "chunk").
    std::optional<ReceivedChunk> chunk;
};

// The message of one frame's payload on a link of a run of `study`. A result laid out as
// resultFrame writes it, whose partial is whole, or as chunkResultFrame writes it, is read
// straight from the bytes. Any other payload is decoded as decodeMessage decodes it, with its
// failure texts, and the partial of a result in partial form is then read from its map by
// partialFromCbor. Either way a payload gives the same message and partial (with its sums in `sums`
// when read straight from a payload that `holder` holds).
Outcome<ReceivedMessage> receiveMessage(QByteArrayView payload, const analysis::StudyInputs& study,
                                        const QByteArray& holder = {});

} // namespace kivo::grid
