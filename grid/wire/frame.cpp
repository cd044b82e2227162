#include "grid/wire/frame.h"

#include "grid/wire/cbor_encoding.h"

#include <QCborStreamReader>
#include <QCborValue>
#include <QIODevice>
#include <QtEndian>

namespace kivo::grid {

namespace {

constexpr qsizetype headerSize = 4;

} // namespace

QByteArray frameOf(std::initializer_list<QByteArrayView> payload) {
    qsizetype size = 0;
    for (const QByteArrayView piece : payload)
        size += piece.size();
    QByteArray frame;
    frame.reserve(headerSize + size);
    frame.resize(headerSize);
    qToBigEndian(static_cast<quint32>(size), frame.data());
    for (const QByteArrayView piece : payload)
        frame.append(piece);
    return frame;
}

QByteArray encodeFrame(const QCborMap& message) {
    // Every double bit for bit: results carry NaN payloads and negative zeros.
    return frameOf({encodeCbor(message)});
}

Outcome<QCborMap> decodeMessage(QByteArrayView payload) {
    QCborStreamReader reader(payload.data(), payload.size());
    const QCborValue item = QCborValue::fromCbor(reader);
    QCborError error = reader.lastError();
    // Bytes after the first item would be silently dropped by the decoder; a peer that sends
    // them is not speaking this protocol.
    if (!error && reader.currentOffset() != payload.size())
        error = QCborError{QCborError::GarbageAtEnd};
    if (error || !item.isMap())
        return fail(QStringLiteral("Malformed message: %1").arg(error.toString()));
    QCborMap message = item.toMap();
    if (!message.value(QLatin1String("type")).isString())
        return fail(QStringLiteral("Message without a type."));
    return Outcome<QCborMap>::success(std::move(message));
}

Status FrameReader::readEach(QIODevice& device,
                             const std::function<Status(QByteArrayView)>& decode) {
    buffer.append(device.readAll());
    qsizetype consumed = 0;
    Status status;
    while (status.ok() && buffer.size() - consumed >= headerSize) {
        const qint64 length = qFromBigEndian<quint32>(buffer.constData() + consumed);
        if (length > maxFrame) {
            status = fail(QStringLiteral("Frame of %1 bytes exceeds the %2-byte limit.")
                              .arg(length)
                              .arg(maxFrame));
            break;
        }
        if (buffer.size() - consumed < headerSize + length)
            break;
        const QByteArrayView payload(buffer.constData() + consumed + headerSize, length);
        consumed += headerSize + length;
        status = decode(payload);
    }
    buffer.remove(0, consumed);
    return status;
}

Outcome<QList<QCborMap>> FrameReader::read(QIODevice& device) {
    QList<QCborMap> messages;
    const Status status = readEach(device, [&messages](QByteArrayView payload) -> Status {
        Outcome<QCborMap> message = decodeMessage(payload);
        if (!message)
            return fail(message);
        messages.append(*std::move(message));
        return {};
    });
    if (!status)
        return fail(status);
    return Outcome<QList<QCborMap>>::success(std::move(messages));
}

} // namespace kivo::grid
