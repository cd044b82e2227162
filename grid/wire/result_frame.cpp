#include "grid/wire/result_frame.h"

#include "grid/wire/cbor_fields.h"
#include "grid/wire/cbor_reader.h"
#include "grid/wire/cbor_writer.h"
#include "grid/wire/frame.h"
#include "grid/wire/partial_codec.h"
#include "grid/wire/partial_row_stream.h"
#include "grid/wire/partial_stream.h"
#include "grid/wire/task_messages.h"

namespace kivo::grid {

namespace {

const QLatin1String kType("type");
const QLatin1String kResult("result");
const QLatin1String kTask("task");
const QLatin1String kPartial("partial");
const QLatin1String kChunk("chunk");

// The texts of a result's map, encoded once, in the order they are written.
struct EncodedTexts {
    QByteArray type = encodedText(kType);
    QByteArray result = encodedText(kResult);
    QByteArray task = encodedText(kTask);
    QByteArray partial = encodedText(kPartial);
    QByteArray chunk = encodedText(kChunk);
};

const EncodedTexts& texts() {
    static const EncodedTexts encoded;
    return encoded;
}

constexpr quint64 kResultEntries = 3;

// The result of a payload laid out as resultFrame writes it around encodePartial's bytes, with a
// whole partial; nullopt for any other payload.
std::optional<ReceivedMessage> readStraight(QByteArrayView payload,
                                            const analysis::StudyInputs& study) {
    CborReader reader(payload);
    quint64 entries = 0;
    std::int64_t task = 0;
    if (!reader.map(entries) || entries != kResultEntries || !reader.match(texts().type) ||
        !reader.match(texts().result) || !reader.match(texts().task) || !reader.integer(task) ||
        !reader.match(texts().partial))
        return std::nullopt;
    std::optional<analysis::StudyPartial> partial = readPartial(reader, study);
    // Bytes after the map make the message malformed; the general decoder says so.
    if (!partial || !reader.atEnd())
        return std::nullopt;
    ReceivedMessage received;
    received.message = messageOfType(kResult);
    received.message.insert(kTask, static_cast<qint64>(task));
    received.partial = Outcome<analysis::StudyPartial>::success(*std::move(partial));
    return received;
}

} // namespace

QByteArray resultFrame(qint64 task, bool chunk, QByteArrayView payload) {
    CborWriter head;
    head.startMap(kResultEntries);
    head.encoded(texts().type);
    head.encoded(texts().result);
    head.encoded(texts().task);
    head.integer(task);
    head.encoded(chunk ? texts().chunk : texts().partial);
    return frameOf({head.take(), payload});
}

Outcome<ReceivedMessage> receiveMessage(QByteArrayView payload,
                                        const analysis::StudyInputs& study) {
    if (std::optional<ReceivedMessage> straight = readStraight(payload, study))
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
