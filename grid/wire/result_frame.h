#pragma once

// The "result" message, the one message of a grid run large enough for a CBOR value tree to
// cost: written by a worker around its partial-result or chunk map already encoded, and read by
// the studio straight from the frame's bytes. Pure functions; safe on any thread.

#include "analysis/study_inputs.h"
#include "analysis/study_partial.h"
#include "core/outcome.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCborMap>

#include <optional>

namespace kivo::grid {

// The frame of the result of `task` whose "partial" map (or "chunk" map when `chunk`) is
// `payload`, already encoded: the bytes encodeFrame(ResultMessage{task, chunk, map}.toCbor())
// gives for that map.
QByteArray resultFrame(qint64 task, bool chunk, QByteArrayView payload);

// One message received on a studio's link to a worker.
struct ReceivedMessage {
    // The message's map; of a result read straight from its bytes only "type" and "task".
    QCborMap message;
    // Of a "result" in its partial form: the partial, or the text partialFromCbor refuses it with.
    std::optional<Outcome<analysis::StudyPartial>> partial;
};

// The message of one frame's payload on a link of a run of `study`. A result laid out as
// resultFrame and encodePartial write it, whose partial is whole, is read straight from the
// bytes. Any other payload is decoded as decodeMessage decodes it, with its failure texts, and
// the partial of a result in partial form is then read from its map by partialFromCbor. Either
// way a payload gives the same message and partial.
Outcome<ReceivedMessage> receiveMessage(QByteArrayView payload, const analysis::StudyInputs& study);

} // namespace kivo::grid
