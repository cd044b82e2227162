#include "grid/wire/frame.h"

#include "grid/wire/cbor_encoding.h"

#include <QCborStreamReader>
#include <QCborValue>
#include <QIODevice>
#include <QtEndian>

namespace kivo::grid {

namespace {

constexpr qsizetype headerSize = 4;

// One payload as one CBOR map with a text "type", or the failure text.
Outcome<QCborMap> decodePayload(const QByteArray& payload) {
    QCborStreamReader reader(payload);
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

} // namespace

QByteArray encodeFrame(const QCborMap& message) {
    // Every double bit for bit: results carry NaN payloads and negative zeros.
    const QByteArray payload = encodeCbor(message);
    QByteArray frame(headerSize, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(payload.size()), frame.data());
    frame.append(payload);
    return frame;
}

Outcome<QList<QCborMap>> FrameReader::read(QIODevice& device) {
    buffer.append(device.readAll());
    QList<QCborMap> messages;
    qsizetype consumed = 0;
    while (buffer.size() - consumed >= headerSize) {
        const qint64 length = qFromBigEndian<quint32>(buffer.constData() + consumed);
        if (length > maxFrame) {
            buffer.remove(0, consumed);
            return fail(QStringLiteral("Frame of %1 bytes exceeds the %2-byte limit.")
                            .arg(length)
                            .arg(maxFrame));
        }
        if (buffer.size() - consumed < headerSize + length)
            break;
        const QByteArray payload = buffer.mid(consumed + headerSize, length);
        consumed += headerSize + length;
        Outcome<QCborMap> message = decodePayload(payload);
        if (!message) {
            buffer.remove(0, consumed);
            return fail(message);
        }
        messages.append(*std::move(message));
    }
    buffer.remove(0, consumed);
    return Outcome<QList<QCborMap>>::success(std::move(messages));
}

} // namespace kivo::grid
