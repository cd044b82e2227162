#include "grid/wire/result_frame.h"

#include "grid/wire/cbor_fields.h"
#include "grid/wire/cbor_reader.h"
#include "grid/wire/cbor_writer.h"
#include "grid/wire/frame.h"
#include "grid/wire/partial_codec.h"
#include "grid/wire/partial_row_stream.h"
#include "grid/wire/partial_stream.h"
#include "grid/wire/task_messages.h"

#include <QtEndian>

namespace kivo::grid {

namespace {

const QLatin1String kType("type");
const QLatin1String kResult("result");
const QLatin1String kTask("task");
const QLatin1String kPartial("partial");

// The texts of a result's map, encoded once, in the order they are written.
struct EncodedTexts {
    QByteArray type = encodedText(kType);
    QByteArray result = encodedText(kResult);
    QByteArray task = encodedText(kTask);
    QByteArray partial = encodedText(kPartial);
};

const EncodedTexts& texts() {
    static const EncodedTexts encoded;
    return encoded;
}

constexpr quint64 kResultEntries = 3;

// Whether the bytes of `payload` lie within `holder`.
bool holds(const QByteArray& holder, QByteArrayView payload) {
    return !holder.isEmpty() && payload.data() >= holder.constData() &&
           payload.data() + payload.size() <= holder.constData() + holder.size();
}

// The result of a payload laid out as resultFrame writes it, with a whole partial; nullopt for
// any other payload. The partial's sums stay in the payload when `holder` holds it.
std::optional<ReceivedMessage>
readStraight(QByteArrayView payload, const analysis::StudyInputs& study, const QByteArray& holder) {
    CborReader reader(payload);
    quint64 entries = 0;
    std::int64_t task = 0;
    if (!reader.map(entries) || entries != kResultEntries || !reader.match(texts().type) ||
        !reader.match(texts().result) || !reader.match(texts().task) || !reader.integer(task) ||
        !reader.match(texts().partial))
        return std::nullopt;
    ReceivedSums sums;
    const bool leaveSums = holds(holder, payload);
    if (leaveSums)
        sums.bytes = holder;
    std::optional<analysis::StudyPartial> partial =
        readPartial(reader, study, leaveSums ? &sums : nullptr);
    // Bytes after the map make the message malformed; the general decoder says so.
    if (!partial || !reader.atEnd())
        return std::nullopt;
    ReceivedMessage received;
    received.message = messageOfType(kResult);
    received.message.insert(kTask, static_cast<qint64>(task));
    received.partial = Outcome<analysis::StudyPartial>::success(*std::move(partial));
    received.sums = std::move(sums);
    return received;
}

} // namespace

QByteArray resultFrame(qint64 task, const analysis::StudyPartial& partial) {
    CborWriter writer(frameHeaderSize + 64 + partialSizeGuess(partial));
    writer.append(QByteArray(frameHeaderSize, '\0')); // the payload's length, once it is known
    writer.startMap(kResultEntries);
    writer.append(texts().type);
    writer.append(texts().result);
    writer.append(texts().task);
    writer.integer(task);
    writer.append(texts().partial);
    writePartial(writer, partial);
    QByteArray frame = writer.take();
    qToBigEndian(static_cast<quint32>(frame.size() - frameHeaderSize), frame.data());
    return frame;
}

Outcome<ReceivedMessage> receiveMessage(QByteArrayView payload, const analysis::StudyInputs& study,
                                        const QByteArray& holder) {
    if (std::optional<ReceivedMessage> straight = readStraight(payload, study, holder))
        return Outcome<ReceivedMessage>::success(*std::move(straight));
    Outcome<QCborMap> message = decodeMessage(payload);
    if (!message)
        return fail(message);
    ReceivedMessage received;
    received.message = *std::move(message);
    if (messageType(received.message) == kResult) {
        const ResultMessage result = ResultMessage::read(received.message);
        if (!result.chunk)
            received.partial = partialFromCbor(result.payload, study);
    }
    return Outcome<ReceivedMessage>::success(std::move(received));
}

} // namespace kivo::grid
