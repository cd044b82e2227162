#include "grid/wire/frame.h"

#include "grid/wire/cbor_bounds.h"
#include "grid/wire/cbor_encoding.h"
#include "grid/wire/message_limits.h"

#include <QCborStreamReader>
#include <QCborValue>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace kivo::grid {

Status frameTooLarge(qint64 length, qint64 limit) {
    return fail(
        QStringLiteral("Frame of %1 bytes exceeds the %2-byte limit.").arg(length).arg(limit));
}

Status noMemoryForMessage(qint64 length) {
    return fail(QStringLiteral("Not enough memory to receive a message of %1 bytes.").arg(length));
}

QByteArray encodeFrame(const QCborMap& message) {
    // Every double bit for bit: results carry NaN payloads and negative zeros.
    const QByteArray payload = encodeCbor(message);
    QByteArray frame(frameHeaderSize, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(payload.size()), frame.data());
    frame.append(payload);
    return frame;
}

namespace {

// The room a reader keeps beside what it holds once its frames are handled: a few small frames'.
constexpr qsizetype keptRoom = 65536;

// The decoder's own code for an allocation that failed, which QCborError does not name.
constexpr int kCborOutOfMemory = std::numeric_limits<int>::min();

// The payload's length of the frame that `buffer` starts, its header completed from what `device`
// has not yet given; what the two hold when that is less than a header.
qint64 arrivingLength(const QByteArray& buffer, QIODevice& device) {
    const QByteArray header =
        buffer.first(std::min(buffer.size(), frameHeaderSize)) +
        device.peek(frameHeaderSize - std::min(buffer.size(), frameHeaderSize));
    return header.size() == frameHeaderSize ? qint64(qFromBigEndian<quint32>(header.constData()))
                                            : buffer.size() + device.bytesAvailable();
}

} // namespace

Outcome<QCborMap> decodeMessage(QByteArrayView payload) {
    const auto malformed = [](const QString& reason) {
        return fail(QStringLiteral("Malformed message: %1").arg(reason));
    };
    // A payload too short to show its type is a small message.
    const MessageLimits limits = messageLimits(payload).value_or(smallMessageLimits);
    if (payload.size() > limits.payload)
        return fail(frameTooLarge(payload.size(), limits.payload));
    // The decoder's memory is bounded by the payload's size and its type before it makes room for
    // anything.
    if (const QString refusal =
            cborDecodingRefusal(payload, decodingBudget(payload.size(), limits));
        !refusal.isEmpty())
        return malformed(refusal);
    QCborStreamReader reader(payload.data(), payload.size());
    QCborValue item;
    try {
        item = QCborValue::fromCbor(reader);
    } catch (const std::bad_alloc&) {
        return fail(noMemoryForMessage(payload.size()));
    }
    QCborError error = reader.lastError();
    if (int(error.c) == kCborOutOfMemory)
        return fail(noMemoryForMessage(payload.size()));
    // Bytes after the first item would be silently dropped by the decoder; a peer that sends
    // them is not speaking this protocol.
    if (!error && reader.currentOffset() != payload.size())
        error = QCborError{QCborError::GarbageAtEnd};
    if (error)
        return malformed(error.toString());
    // Qt has no text for a well-formed item of another kind.
    if (!item.isMap())
        return malformed(QStringLiteral("the payload is not a CBOR map."));
    QCborMap message = item.toMap();
    if (!message.value(QLatin1String("type")).isString())
        return fail(QStringLiteral("Message without a type."));
    return Outcome<QCborMap>::success(std::move(message));
}

Status FrameReader::readEach(QIODevice& device, const std::function<Status(QByteArrayView)>& decode,
                             const std::function<bool()>& more) {
    const auto takesMore = [&more] { return !more || more(); };
    if (!takesMore())
        return {};
    // Straight into the buffer: a large frame arrives in many pieces, and each would otherwise
    // be copied twice. Room that cannot be had fails this connection, never the program.
    try {
        if (const qint64 available = device.bytesAvailable(); available > 0) {
            const qsizetype had = buffer.size();
            buffer.resize(had + available);
            const qint64 read = device.read(buffer.data() + had, available);
            buffer.resize(had + std::max<qint64>(read, 0));
        }
        buffer.append(device.readAll());
    } catch (const std::bad_alloc&) {
        const qint64 length = arrivingLength(buffer, device);
        buffer = QByteArray();
        return noMemoryForMessage(length);
    }
    qsizetype consumed = 0;
    Status status;
    while (status.ok() && buffer.size() - consumed >= frameHeaderSize &&
           (consumed == 0 || takesMore())) {
        const qint64 length = qFromBigEndian<quint32>(buffer.constData() + consumed);
        if (length > maxFrame) {
            status = frameTooLarge(length, maxFrame);
            break;
        }
        // A large frame of a small type is refused on its first bytes, before the rest is read.
        if (const std::optional<MessageLimits> limits = messageLimits(
                QByteArrayView(buffer)
                    .sliced(consumed + frameHeaderSize)
                    .first(std::min<qint64>(length, buffer.size() - consumed - frameHeaderSize)));
            limits && length > limits->payload) {
            status = frameTooLarge(length, limits->payload);
            break;
        }
        if (buffer.size() - consumed < frameHeaderSize + length)
            break;
        const QByteArrayView payload(buffer.constData() + consumed + frameHeaderSize, length);
        consumed += frameHeaderSize + length;
        status = decode(payload);
    }
    // What is left moves to a buffer of its own when a decoder keeps the bytes it was handed. A
    // connection keeps little room once its frames are handled: the room of a large frame goes
    // with it, or every idle connection would hold its largest frame for its whole life.
    if (consumed == 0)
        return status;
    if (buffer.isDetached())
        buffer.remove(0, consumed);
    else
        buffer = QByteArrayView(buffer).sliced(consumed).toByteArray();
    if (buffer.capacity() > std::max<qsizetype>(keptRoom, 2 * buffer.size()))
        buffer.squeeze();
    return status;
}

Status FrameReader::readMessages(QIODevice& device, const std::function<bool()>& more,
                                 const std::function<void(const QCborMap&)>& handle) {
    return readEach(
        device,
        [&handle](QByteArrayView payload) -> Status {
            const Outcome<QCborMap> message = decodeMessage(payload);
            if (!message)
                return fail(message);
            handle(*message);
            return {};
        },
        more);
}

Outcome<QList<QCborMap>> FrameReader::read(QIODevice& device) {
    QList<QCborMap> messages;
    const Status status = readMessages(
        device, {}, [&messages](const QCborMap& message) { messages.append(message); });
    if (!status)
        return fail(status);
    return Outcome<QList<QCborMap>>::success(std::move(messages));
}

} // namespace kivo::grid
