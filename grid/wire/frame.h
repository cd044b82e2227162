#pragma once

// Grid frames: a 4-byte big-endian unsigned payload length followed by one CBOR map whose
// text key "type" names the message. One FrameReader decodes the stream of one connection,
// on the thread that runs that connection's event loop.

#include "core/outcome.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCborMap>
#include <QList>

#include <functional>

class QIODevice;

namespace kivo::grid {

// The payload's length ahead of it.
inline constexpr qsizetype frameHeaderSize = 4;

// Frame limits. Before authentication every reader accepts at most handshakeFrameLimit;
// each holder raises its own limit once the peer has proven the token.
inline constexpr qint64 handshakeFrameLimit = 65536;
inline constexpr qint64 workerLinkFrameLimit = 1073741824;   // worker session, studio's link
inline constexpr qint64 registrySessionFrameLimit = 1048576; // a registry's session
inline constexpr qint64 registryQueryFrameLimit = 16777216;  // the studio's registry query

// The failure of a frame whose payload of `length` bytes is above `limit`.
Status frameTooLarge(qint64 length, qint64 limit);

// The failure of a message of `length` bytes for which no memory could be had.
Status noMemoryForMessage(qint64 length);

// The whole frame of one message. A payload of 4 GiB or more cannot be framed; every reader
// refuses frames above 1 GiB, so no caller builds one.
QByteArray encodeFrame(const QCborMap& message);

// The message of one payload: one CBOR map with a text "type" and nothing after it. The payload
// is decoded only when what the decoder builds for it is bounded by its size (cbor_bounds.h).
// Fails with "Malformed message: %1", "Message without a type." or, when the decoder finds no
// memory, "Not enough memory to receive a message of %1 bytes.".
Outcome<QCborMap> decodeMessage(QByteArrayView payload);

class FrameReader {
public:
    QByteArray buffer;                     // received and not yet consumed
    qint64 maxFrame = handshakeFrameLimit; // largest payload accepted, in bytes

    // Takes every byte the device has available and hands the payload of each complete frame,
    // in arrival order, to `decode`. The first failure, "Frame of %1 bytes exceeds the %2-byte
    // limit.", "Not enough memory to receive a message of %1 bytes." (the buffer then let go of)
    // or decode's, is returned and ends the connection: the reader must not be used
    // again. The payload lives only for the call of `decode`, unless decode keeps a copy of
    // `buffer` (shared, not copied): the payload's bytes then stay in that copy. When `more` is
    // given, a frame is taken only while it holds: the frames not taken stay in `buffer`, and the
    // device is not read at all when it does not hold at the start, until a later call.
    Status readEach(QIODevice& device, const std::function<Status(QByteArrayView)>& decode,
                    const std::function<bool()>& more = {});

    // readEach with decodeMessage, handing each message to `handle` as soon as it is decoded,
    // while `more` holds.
    Status readMessages(QIODevice& device, const std::function<bool()>& more,
                        const std::function<void(const QCborMap&)>& handle);

    // readEach with decodeMessage: the complete messages in arrival order (possibly none). On a
    // failure the maps decoded earlier in the same call are not returned.
    Outcome<QList<QCborMap>> read(QIODevice& device);
};

} // namespace kivo::grid
