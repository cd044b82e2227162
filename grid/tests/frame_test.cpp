/*
 * Feeds bytes to the frame reader and compares the messages or the failure text that come out; a
 * frame is a 4-byte big-endian length and then one CBOR map with a text "type". Helpers build good
 * frames, frames around arbitrary bytes and bare headers, and a table replays them as deliveries
 * to one reader, whose buffer carries a partial frame over to the next. Separate tests look at
 * what the buffer keeps, at a caller that admits frames one by one, and at running out of memory
 * in a forked child.
 */
#include "grid/wire/frame.h"

#include "core/tests/support/text_printers.h"
#include "grid/tests/support/case_names.h"
#include "grid/wire/cbor_encoding.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborValue>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

QCborMap typed(const QString& type) {
    QCborMap map;
    map.insert(QLatin1String("type"), type);
    return map;
}

// A "type" map whose payload is exactly `size` bytes (at least 32).
QCborMap mapOfPayloadSize(qsizetype size) {
    QCborMap map = typed(QStringLiteral("pad"));
    // The byte string's own length field grows with it: shrink the padding until it fits.
    for (qsizetype padding = size;; --padding) {
        // insert replaces the "p" of the round before. For size 300, everything around the byte
        // string takes 12 bytes and its length field 3, so the loop stops at a padding of 285.
        map.insert(QLatin1String("p"), QByteArray(padding, 'x'));
        if (map.toCborValue().toCbor().size() == size)
            return map;
    }
}

// Writes the highest byte first, by shifts of 24, 16, 8 and 0 bits: 70000 is 0x00011170 and gives
// 00 01 11 70. A test can thus announce bytes that it does not send.
QByteArray header(quint32 length) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(length >> (8 * (3 - i)));
    return bytes;
}

// The payload need not be a map or even CBOR, which encodeFrame, given a map, cannot produce.
QByteArray rawFrame(const QByteArray& payload) {
    return header(static_cast<quint32>(payload.size())) + payload;
}

// One delivery of bytes and what the reader must answer to it: the types of the messages, in
// order, or the failure text.
struct Step {
    QByteArray bytes;
    QStringList types;
    // Empty when the delivery must succeed; if types is empty too, the reader is waiting for more
    // bytes.
    QString error;
};

struct FrameCase {
    const char* name;
    qint64 maxFrame;
    QList<Step> steps;
};

// Cuts a frame into deliveries of `piece` bytes and expects the types from the last one; those
// before it must succeed without a message. A 304-byte frame in pieces of 2 makes 152 steps, with
// the header complete after the second. The frame must not be empty, because last() needs an
// element.
QList<Step> inPieces(const QByteArray& frame, qsizetype piece, const QStringList& types) {
    QList<Step> steps;
    for (qsizetype at = 0; at < frame.size(); at += piece)
        steps.append({frame.mid(at, piece), {}, {}});
    steps.last().types = types;
    return steps;
}

// The limit is inclusive and applies to the payload: 300 bytes pass a limit of 300 and fail one of
// 299 on the four header bytes alone. A failure also drops the good messages of the same delivery,
// as the last row shows. The length 4294967295 must stay unsigned: as a signed 32-bit number it
// would be -1 and slip under the limit.
std::vector<FrameCase> frameCases() {
    const QByteArray hello = encodeFrame(typed(QStringLiteral("hello")));
    const QByteArray auth = encodeFrame(typed(QStringLiteral("auth")));
    const QByteArray exact = encodeFrame(mapOfPayloadSize(300));
    const QString notAMap = QStringLiteral("Malformed message: the payload is not a CBOR map.");
    const QString noType = QStringLiteral("Message without a type.");
    QCborMap integerType;
    integerType.insert(QLatin1String("type"), 7);
    // 0xff closes an indefinite-length item in CBOR, so with none open it is an error by itself.
    const QByteArray broken = rawFrame(QByteArray::fromHex("ff"));
    // Large payloads that do not start with a large type: each is held to a small message's
    // limit on its first bytes, whatever the reader's own limit.
    const QByteArray bytes = QCborValue(QByteArray(100000, 'x')).toCbor();
    const QByteArray blobType = QCborValue(QStringLiteral("blob")).toCbor();
    const auto smallLimit = [](const QByteArray& payload) {
        return QStringLiteral("Frame of %1 bytes exceeds the 65536-byte limit.")
            .arg(payload.size());
    };
    const QByteArray array = QByteArray::fromHex("81") + bytes;
    // Two entries, "p" before "type". The case delivers 100 bytes, which end long before the type,
    // and the refusal must come then and not wait for the rest.
    const QByteArray typeLater = QByteArray::fromHex("a26170") + bytes + "\x64type" + blobType;
    // The map announces two entries and holds one, which does not matter: a byte string where the
    // type's text belongs gets it refused before it is decoded.
    const QByteArray typeNotText = QByteArray::fromHex("a26474797065") + bytes;
    return {
        {"exact limit accepted", 300, {{exact, {"pad"}, {}}}},
        {"one byte over refused on the header alone",
         299,
         {{exact.left(4), {}, "Frame of 300 bytes exceeds the 299-byte limit."}}},
        {"handshake limit refuses 65537 on its header",
         handshakeFrameLimit,
         {{header(65537), {}, "Frame of 65537 bytes exceeds the 65536-byte limit."}}},
        {"handshake limit lets a 65536-byte header wait for its payload",
         handshakeFrameLimit,
         {{header(65536), {}, {}}}},
        {"largest length field against a raised limit",
         workerLinkFrameLimit,
         {{header(0xFFFFFFFFu),
           {},
           "Frame of 4294967295 bytes exceeds the 1073741824-byte limit."}}},
        {"a large byte string", workerLinkFrameLimit, {{rawFrame(bytes), {}, smallLimit(bytes)}}},
        {"a large array", workerLinkFrameLimit, {{rawFrame(array), {}, smallLimit(array)}}},
        {"a large map with its type later",
         workerLinkFrameLimit,
         {{rawFrame(typeLater).left(100), {}, smallLimit(typeLater)}}},
        {"a large map whose type is not a text",
         workerLinkFrameLimit,
         {{rawFrame(typeNotText).left(100), {}, smallLimit(typeNotText)}}},
        {"one byte at a time", handshakeFrameLimit, inPieces(hello, 1, {"hello"})},
        {"header split from its payload", handshakeFrameLimit, inPieces(exact, 2, {"pad"})},
        {"two frames together, in order",
         handshakeFrameLimit,
         {{hello + auth, {"hello", "auth"}, {}}}},
        {"a frame and the start of the next",
         handshakeFrameLimit,
         {{hello + auth.left(6), {"hello"}, {}}, {auth.mid(6), {"auth"}, {}}}},
        {"length 0",
         handshakeFrameLimit,
         {{header(0), {}, "Malformed message: Unexpected end of input data (more bytes needed)"}}},
        {"array payload",
         handshakeFrameLimit,
         {{rawFrame(QCborValue(QCborArray{1, 2}).toCbor()), {}, notAMap}}},
        {"text payload",
         handshakeFrameLimit,
         {{rawFrame(QCborValue(QStringLiteral("hello")).toCbor()), {}, notAMap}}},
        {"not CBOR",
         handshakeFrameLimit,
         {{broken, {}, "Malformed message: Invalid CBOR stream: unexpected 'break' byte"}}},
        {"truncated map",
         handshakeFrameLimit,
         {{rawFrame(QByteArray::fromHex("a26474797065")),
           {},
           "Malformed message: Unexpected end of input data (more bytes needed)"}}},
        {"bytes after the map",
         handshakeFrameLimit,
         {{rawFrame(typed(QStringLiteral("auth")).toCborValue().toCbor() + '\x00'),
           {},
           "Malformed message: Data found after the end of the stream"}}},
        {"a second map in one payload",
         handshakeFrameLimit,
         {{rawFrame(typed(QStringLiteral("a")).toCborValue().toCbor() +
                    typed(QStringLiteral("b")).toCborValue().toCbor()),
           {},
           "Malformed message: Data found after the end of the stream"}}},
        {"integer type", handshakeFrameLimit, {{encodeFrame(integerType), {}, noType}}},
        {"no type", handshakeFrameLimit, {{encodeFrame(QCborMap()), {}, noType}}},
        {"empty text type passes",
         handshakeFrameLimit,
         {{encodeFrame(typed(QString())), {""}, {}}}},
        {"two good frames then a bad one: only the failure",
         handshakeFrameLimit,
         {{hello + auth + broken,
           {},
           "Malformed message: Invalid CBOR stream: unexpected 'break' byte"}}},
    };
}

class FrameReaderTable : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameReaderTable, AnswersEachDelivery) {
    const FrameCase& frameCase = GetParam();
    // One reader serves the whole case, so leftover bytes meet the next delivery. The device is
    // new for each step and carries nothing over.
    FrameReader reader;
    reader.maxFrame = frameCase.maxFrame;
    for (qsizetype i = 0; i < frameCase.steps.size(); ++i) {
        const Step& step = frameCase.steps[i];
        QBuffer device;
        device.setData(step.bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        const auto result = reader.read(device);
        SCOPED_TRACE(testing::Message() << "delivery " << i);
        // Checked ahead of the failure branch, so a refused delivery must empty the device as
        // well.
        EXPECT_EQ(device.bytesAvailable(), 0) << "the reader takes every available byte";
        if (!step.error.isEmpty()) {
            EXPECT_FALSE(result.ok());
            EXPECT_EQ(result.error, step.error);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        QStringList types;
        for (const QCborMap& message : *result)
            types.append(message.value(QLatin1String("type")).toString());
        EXPECT_EQ(types, step.types);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameReaderTable, testing::ValuesIn(frameCases()),
                         caseName<FrameCase>);

TEST(EncodeFrame, WritesTheLengthBigEndianBeforeThePayload) {
    // a1 opens a map of one entry, 64 a text of four bytes and 61 a text of one: 1 + 5 + 2 = 8,
    // the length in front.
    EXPECT_EQ(encodeFrame(typed(QStringLiteral("x"))).toHex(),
              QByteArray("00000008a164747970656178"));
    const QByteArray big = encodeFrame(mapOfPayloadSize(70000));
    EXPECT_EQ(big.left(4).toHex(), QByteArray("00011170"));
    EXPECT_EQ(big.size(), 70004);
}

TEST(FrameReader, KeepsAnOversizedHeaderInItsBuffer) {
    FrameReader reader;
    QBuffer device;
    // The reader's default limit applies, and 70000 is above it. The good frame must have left the
    // buffer by then, so that the buffer starts at the refused header.
    device.setData(encodeFrame(typed(QStringLiteral("a"))) + header(70000) + "xy");
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    EXPECT_FALSE(reader.read(device).ok());
    EXPECT_EQ(reader.buffer, header(70000) + "xy");
}

TEST(FrameReader, KeepsLittleRoomOnceALargeFrameIsHandled) {
    // A blob of 4 MiB and the start of a small frame after it, read by a decoder that keeps the
    // bytes it was handed (as a studio's link keeps a result's sums) and by one that does not.
    const QByteArray blob =
        encodeFrame(QCborMap{{QStringLiteral("type"), QStringLiteral("blob")},
                             {QStringLiteral("data"), QByteArray(4 << 20, 'x')}});
    const QByteArray next = encodeFrame(typed(QStringLiteral("heartbeat")));
    for (const bool keeps : {false, true}) {
        SCOPED_TRACE(keeps ? "the decoder keeps its bytes" : "the decoder keeps nothing");
        FrameReader reader;
        // The 4 MiB blob is far over the 65536 bytes of a handshake, so the limit has to be raised
        // to let it through.
        reader.maxFrame = workerLinkFrameLimit;
        QByteArray kept;
        QBuffer device;
        device.setData(blob + next.left(3));
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        ASSERT_TRUE(reader
                        .readEach(device,
                                  [&](QByteArrayView) -> kivo::Status {
                                      // This copy shares its storage with the reader's buffer, so
                                      // the reader has to drop the handled frame while a second
                                      // owner still holds the bytes.
                                      if (keeps)
                                          kept = reader.buffer;
                                      return {};
                                  })
                        .ok());
        EXPECT_EQ(reader.buffer, next.left(3));
        EXPECT_LE(reader.buffer.capacity(), 65536);
    }
}

TEST(FrameReader, AsksBeforeEveryFrameWhetherToTakeIt) {
    // A session that may take `admitted` more messages, as backpressure would say after each.
    const struct {
        const char* name;
        int admitted;
        QStringList taken; // by the first call
    } cases[] = {
        {"none", 0, {}},
        {"one", 1, {"a"}},
        {"two", 2, {"a", "b"}},
        {"all", 5, {"a", "b", "c"}},
    };
    const QByteArray frames = encodeFrame(typed(QStringLiteral("a"))) +
                              encodeFrame(typed(QStringLiteral("b"))) +
                              encodeFrame(typed(QStringLiteral("c")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader;
        QBuffer device;
        device.setData(frames);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        // Counted down by the predicate: starting at 1, the first question sees 1 and lets "a"
        // through, the second sees 0 and stops. `taken` goes on through both calls, so the last
        // comparison would also show a frame that was lost or handled twice.
        int admitted = c.admitted;
        QStringList taken;
        const auto handle = [&taken](const QCborMap& message) {
            taken.append(message.value(QLatin1String("type")).toString());
        };
        ASSERT_TRUE(reader
                        .readMessages(
                            device, [&admitted] { return admitted-- > 0; }, handle)
                        .ok());
        EXPECT_EQ(taken, c.taken);
        // What was not taken waits in the reader, or on the device when nothing was, and comes
        // with the next call that is admitted.
        EXPECT_TRUE(reader
                        .readMessages(
                            device, [] { return true; }, handle)
                        .ok());
        EXPECT_EQ(taken, QStringList({"a", "b", "c"}));
        EXPECT_TRUE(reader.buffer.isEmpty());
    }
}

#if !defined(KIVO_SANITIZE)
// The address space of this process, in bytes, as /proc shows it; 0 when it cannot be read.
qint64 mappedBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Read in one go because files under /proc report a size of 0.
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmSize:" has 7 characters. A number and "kB" follow, so the first word times 1024 gives
        // bytes.
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// The sanitizer's shadow memory maps terabytes, so its build cannot be held to an address space.
TEST(FrameReader, AMessageThatFindsNoMemoryFailsWithATextNamingMemory) {
    // In a child held to 16 MiB of address space beyond what it maps: a frame of 32 MiB cannot
    // be taken in, and a payload of 32 MiB already held cannot be decoded.
    const QCborMap blob{{QStringLiteral("type"), QStringLiteral("blob")},
                        {QStringLiteral("data"), QByteArray(32 << 20, 'b')}};
    const QByteArray payload = encodeCbor(blob);
    const QByteArray frame = encodeFrame(blob);
    const QString text =
        QStringLiteral("Not enough memory to receive a message of %1 bytes.").arg(payload.size());
    // Forks so that the memory limit and a possible crash stay out of the test process. Gives 0
    // when the step returned the expected text, 1 when it returned another, and -1 when the child
    // did not exit normally, as when a signal ends it.
    const auto inChild = [&](const std::function<QString()>& step) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Measured in the child itself, then raised by 16 MiB: small allocations still
            // succeed, one of 32 MiB cannot. _exit skips the exit handlers and buffered output
            // inherited from the test program.
            const rlimit held{rlim_t(mappedBytes() + (16 << 20)), RLIM_INFINITY};
            ::setrlimit(RLIMIT_AS, &held);
            ::_exit(step() == text ? 0 : 1);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The child inherits the payload already mapped, so what lacks room is the decoded copy.
    EXPECT_EQ(inChild([&] { return decodeMessage(payload).error; }), 0) << "decoding";
    EXPECT_EQ(inChild([&] {
                  QBuffer device;
                  // The device shares the frame's bytes, which leaves the reader's own buffer as
                  // the first to ask for 32 MiB.
                  device.setData(frame);
                  device.open(QIODevice::ReadOnly);
                  FrameReader reader;
                  // Under a smaller limit the length check would refuse the frame first, with
                  // another text.
                  reader.maxFrame = workerLinkFrameLimit;
                  return reader.read(device).error;
              }),
              0)
        << "reading";
}
#endif

} // namespace
