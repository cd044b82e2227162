#include "grid/wire/result_frame.h"

#include "grid/wire/cbor_fields.h"
#include "grid/wire/cbor_reader.h"
#include "grid/wire/cbor_writer.h"
#include "grid/wire/frame.h"
#include "grid/wire/partial_codec.h"
#include "grid/wire/partial_row_stream.h"
#include "grid/wire/partial_stream.h"
#include "grid/wire/task_messages.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <utility>

namespace kivo::grid {

namespace {

const QLatin1String kType("type");
const QLatin1String kResult("result");
const QLatin1String kTask("task");
const QLatin1String kPartial("partial");
const QLatin1String kChunk("chunk");
const QLatin1String kRows("rows");
const QLatin1String kSums("sums");

// The texts of a result's map, encoded once, in the order they are written.
struct EncodedTexts {
    QByteArray type = encodedText(kType);
    QByteArray result = encodedText(kResult);
    QByteArray task = encodedText(kTask);
    QByteArray partial = encodedText(kPartial);
    QByteArray chunk = encodedText(kChunk);
    QByteArray rows = encodedText(kRows);
    QByteArray sums = encodedText(kSums);
};

const EncodedTexts& texts() {
    static const EncodedTexts encoded;
    return encoded;
}

constexpr quint64 kResultEntries = 3;
constexpr quint64 kChunkEntries = 2;
// The heads of a result's maps, their keys and the task come to well under this.
constexpr qint64 kResultHeads = 64;

// Starts a result's frame: room for the payload's length, then the map up to the key of its
// form, `form`.
void startResult(CborWriter& writer, qint64 task, QByteArrayView form) {
    writer.append(QByteArray(frameHeaderSize, '\0'));
    writer.startMap(kResultEntries);
    writer.append(texts().type);
    writer.append(texts().result);
    writer.append(texts().task);
    writer.integer(task);
    writer.append(form);
}

// The frame written, with the payload's length ahead of it.
QByteArray finishedFrame(CborWriter& writer) {
    QByteArray frame = writer.take();
    qToBigEndian(static_cast<quint32>(frame.size() - frameHeaderSize), frame.data());
    return frame;
}

// Whether the bytes of `payload` lie within `holder`.
bool holds(const QByteArray& holder, QByteArrayView payload) {
    return !holder.isEmpty() && payload.data() >= holder.constData() &&
           payload.data() + payload.size() <= holder.constData() + holder.size();
}

// Reads a result's map up to its third key: its type and its task.
bool resultHead(CborReader& reader, std::int64_t& task) {
    quint64 entries = 0;
    return reader.map(entries) && entries == kResultEntries && reader.match(texts().type) &&
           reader.match(texts().result) && reader.match(texts().task) && reader.integer(task);
}

ReceivedMessage resultWithoutPayload(std::int64_t task) {
    ReceivedMessage received;
    received.message = messageOfType(kResult);
    received.message.insert(kTask, static_cast<qint64>(task));
    return received;
}

// The result of a payload that `holder` holds, laid out as chunkResultFrame writes it; nullopt
// for any other payload.
std::optional<ReceivedMessage> readChunkStraight(QByteArrayView payload, const QByteArray& holder) {
    if (!holds(holder, payload))
        return std::nullopt;
    CborReader reader(payload);
    std::int64_t task = 0;
    quint64 entries = 0;
    ReceivedChunk chunk{holder, {}, {}};
    if (!resultHead(reader, task) || !reader.match(texts().chunk) || !reader.map(entries) ||
        entries != kChunkEntries || !reader.match(texts().rows) || !reader.bytes(chunk.rows) ||
        !reader.match(texts().sums) || !reader.bytes(chunk.sums) || !reader.atEnd())
        return std::nullopt;
    ReceivedMessage received = resultWithoutPayload(task);
    received.chunk = std::move(chunk);
    return received;
}

// The result of a payload laid out as resultFrame writes it, with a whole partial; nullopt for
// any other payload. The partial's sums stay in the payload when `holder` holds it.
std::optional<ReceivedMessage>
readStraight(QByteArrayView payload, const analysis::StudyInputs& study, const QByteArray& holder) {
    CborReader reader(payload);
    std::int64_t task = 0;
    if (!resultHead(reader, task) || !reader.match(texts().partial))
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
    ReceivedMessage received = resultWithoutPayload(task);
    received.partial = Outcome<analysis::StudyPartial>::success(*std::move(partial));
    received.sums = std::move(sums);
    return received;
}

} // namespace

QByteArray resultFrame(qint64 task, const analysis::StudyPartial& partial) {
    CborWriter writer(frameHeaderSize + kResultHeads + partialSizeGuess(partial));
    startResult(writer, task, texts().partial);
    writePartial(writer, partial);
    return finishedFrame(writer);
}

Outcome<QByteArray> chunkResultFrame(qint64 task, const QString& rowsPath,
                                     const QString& sumsPath) {
    QFile rows(rowsPath);
    QFile sums(sumsPath);
    for (QFile* file : {&rows, &sums}) {
        if (!file->open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Cannot read %1: %2")
                            .arg(QDir::toNativeSeparators(file->fileName()), file->errorString()));
    }
    const qint64 payload = kResultHeads + rows.size() + sums.size();
    if (payload > workerLinkFrameLimit)
        return fail(frameTooLarge(payload, workerLinkFrameLimit));
    CborWriter writer(frameHeaderSize + payload);
    startResult(writer, task, texts().chunk);
    writer.startMap(kChunkEntries);
    for (const auto& [key, file] : {std::pair{&texts().rows, &rows}, {&texts().sums, &sums}}) {
        writer.append(*key);
        const qint64 size = file->size();
        if (file->read(writer.bytesOfSize(size), size) != size || !file->atEnd())
            return fail(QStringLiteral("Cannot read %1 whole.")
                            .arg(QDir::toNativeSeparators(file->fileName())));
    }
    return Outcome<QByteArray>::success(finishedFrame(writer));
}

Outcome<ReceivedMessage> receiveMessage(QByteArrayView payload, const analysis::StudyInputs& study,
                                        const QByteArray& holder) {
    if (std::optional<ReceivedMessage> straight = readStraight(payload, study, holder))
        return Outcome<ReceivedMessage>::success(*std::move(straight));
    if (std::optional<ReceivedMessage> straight = readChunkStraight(payload, holder))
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
