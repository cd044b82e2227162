// Fuzzing of the frame reader with clang's libFuzzer under the address and undefined-behaviour
// sanitizers; run by hand, never by the test command. The first input byte picks the mode:
// even, the rest is a raw byte stream delivered in pieces whose sizes the next bytes choose;
// odd, the rest is one payload wrapped in a correct header, so the CBOR decoder sees every
// mutation instead of the length check.

#include "grid/wire/frame.h"

#include <QBuffer>
#include <QCborValue>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void feed(const QByteArray& stream, const QByteArray& pieceSizes, qint64 limit) {
    kivo::grid::FrameReader reader;
    reader.maxFrame = limit;
    qsizetype at = 0;
    for (qsizetype piece = 0; at < stream.size(); ++piece) {
        const qsizetype size =
            pieceSizes.isEmpty()
                ? stream.size()
                : 1 + static_cast<unsigned char>(pieceSizes[piece % pieceSizes.size()]);
        QBuffer device;
        device.setData(stream.mid(at, size));
        at += size;
        check(device.open(QIODevice::ReadOnly));
        const auto messages = reader.read(device);
        if (!messages)
            return; // every holder ends the connection here
        for (const QCborMap& message : *messages)
            check(message.value(QLatin1String("type")).isString());
        // What stays buffered is never a whole frame.
        if (reader.buffer.size() >= 4) {
            const quint32 length = qFromBigEndian<quint32>(reader.buffer.constData());
            check(reader.buffer.size() < 4 + static_cast<qint64>(length));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto mode = static_cast<unsigned char>(input[0]);
    const qint64 limit = (mode & 2) ? kivo::grid::handshakeFrameLimit : 300;
    if (mode & 1) {
        const QByteArray payload = input.mid(1);
        QByteArray frame(4, '\0');
        qToBigEndian(static_cast<quint32>(payload.size()), frame.data());
        feed(frame + payload + frame + payload, input.left(8), kivo::grid::handshakeFrameLimit);
    } else {
        const auto split = static_cast<unsigned char>(input[1]) % 16;
        feed(input.mid(2 + split), input.mid(2, split), limit);
    }
    return 0;
}
