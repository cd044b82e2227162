#include "grid/wire/cbor_bounds.h"

#include "analysis/adequacy_study.h"
#include "analysis/tests/support/golden_study.h"
#include "grid/registry/registry_messages.h"
#include "grid/tests/support/case_names.h"
#include "grid/wire/cbor_encoding.h"
#include "grid/wire/frame.h"
#include "grid/wire/job_messages.h"
#include "grid/wire/message_limits.h"
#include "grid/wire/partial_codec.h"
#include "grid/wire/task_messages.h"

#include <QBuffer>
#include <QCborMap>
#include <QCborValue>
#include <QFile>
#include <QtEndian>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <optional>

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

QString qtText(QCborError::Code code) {
    return QCborError{code}.toString();
}

// `levels` heads, each opening one item, around an integer.
QByteArray nested(int levels, const QByteArray& head = QByteArray::fromHex("81")) {
    return head.repeated(levels) + '\0';
}

// An array of `count` copies of `item`.
QByteArray arrayOf(quint32 count, const QByteArray& item) {
    QByteArray bytes = QByteArray::fromHex("9a");
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>(count >> shift));
    return bytes + item.repeated(count);
}

QByteArray cutShortArrays() {
    return QByteArray::fromHex("9a0000ffff").repeated(1000);
}

QString tooManyItems(const QByteArray& payload) {
    return QStringLiteral("too many items for a payload of %1 bytes.").arg(payload.size());
}

QByteArray jobOf(int files) {
    JobMessage job;
    job.jobId = QStringLiteral("QuarterlyValuation-1765935000000");
    for (int i = 0; i < files; ++i) {
        job.files.append({QStringLiteral("data/f%1.csv").arg(i),
                          QStringLiteral("0123456789abcdef").repeated(4), 1000 + i});
    }
    return encodeCbor(job.toCbor());
}

// A registry's answer listing `count` machines whose fields are as short as they come.
QByteArray machinesOf(int count) {
    return encodeCbor(machinesMessage(QList<RegisteredMachine>(
        count, {QStringLiteral("w"), QStringLiteral("h:1"), 1, QString(), 0})));
}

QByteArray goldenResult() {
    const analysis::StudyInputs study = kivo::test::goldenStudyInputs();
    return encodeCbor(ResultMessage{1, false,
                                    partialToCbor(analysis::AdequacyStudy::executeRange(
                                        study, 0, analysis::AdequacyStudy::pairCount(study), {}))}
                          .toCbor());
}

struct BoundsCase {
    std::string name;
    QByteArray payload;
    QString refusal; // empty: the payload may be decoded
    bool qtAgrees;   // Qt's decoder gives the same text for the payload (none when accepted)
};

std::vector<BoundsCase> boundsCases() {
    const QString deep = QStringLiteral("arrays, maps and tags nested more than 32 deep.");
    const QByteArray oneElementArrays = arrayOf(32000, QByteArray::fromHex("8100"));
    const QByteArray emptyMaps = arrayOf(8000, QByteArray::fromHex("a0"));
    std::vector<BoundsCase> cases = {
        // Cut short or not well-formed: Qt's own words, before anything is built.
        {"empty", {}, qtText(QCborError::EndOfFile), true},
        {"cut-short head", QByteArray::fromHex("1a0000"), qtText(QCborError::EndOfFile), true},
        {"cut-short text", QByteArray::fromHex("6261"), qtText(QCborError::EndOfFile), true},
        {"map declaring more entries than bytes", QByteArray::fromHex("a301020304"),
         qtText(QCborError::EndOfFile), true},
        {"cut-short indefinite array", QByteArray::fromHex("9f01"), qtText(QCborError::EndOfFile),
         true},
        {"reserved length", QByteArray::fromHex("9c"), qtText(QCborError::IllegalNumber), true},
        {"reserved simple value", QByteArray::fromHex("fc"), qtText(QCborError::UnknownType), true},
        {"indefinite integer", QByteArray::fromHex("1f"), qtText(QCborError::IllegalNumber), true},
        {"indefinite tag", QByteArray::fromHex("df"), qtText(QCborError::IllegalNumber), true},
        {"stray break", QByteArray::fromHex("ff"), qtText(QCborError::UnexpectedBreak), true},
        {"break in a definite array", QByteArray::fromHex("81ff"),
         qtText(QCborError::UnexpectedBreak), true},
        {"break after a key", QByteArray::fromHex("bf01ff"), qtText(QCborError::UnexpectedBreak),
         true},
        {"text chunk of bytes", QByteArray::fromHex("7f4161ff"), qtText(QCborError::IllegalType),
         true},
        {"indefinite chunk", QByteArray::fromHex("5f5f4161ffff"), qtText(QCborError::IllegalNumber),
         true},
        {"1,000 nested arrays cut short", cutShortArrays(), qtText(QCborError::EndOfFile), false},
        // Well-formed but costly: the depth, then the decoder's cost for the size.
        {"33 nested arrays", nested(33), deep, false},
        {"33 nested tags", nested(33, QByteArray::fromHex("c6")), deep, false},
        {"33 nested maps", QByteArray::fromHex("a100").repeated(33) + '\0', deep, false},
        {"one-element arrays", oneElementArrays, tooManyItems(oneElementArrays), false},
        {"empty maps", emptyMaps, tooManyItems(emptyMaps), false},
        // What may be decoded.
        {"32 nested arrays", nested(32), {}, true},
        {"indefinite bytes", QByteArray::fromHex("5f4161ff"), {}, true},
        {"indefinite map", QByteArray::fromHex("bf0102ff"), {}, true},
        {"half-precision float", QByteArray::fromHex("f93c00"), {}, true},
        {"a job of 100,000 files", jobOf(100000), {}, true},
        {"a registry's answer of 4,096 machines", machinesOf(4096), {}, true},
        {"a partial result as a map", goldenResult(), {}, true},
        {"a blob of 16 MiB",
         encodeCbor(BlobMessage{QString(64, QLatin1Char('a')), QByteArray(16 << 20, 'x')}.toCbor()),
         {},
         true},
    };
    return cases;
}

void PrintTo(const BoundsCase& c, std::ostream* out) {
    *out << c.name;
}

class CborBoundsTable : public testing::TestWithParam<BoundsCase> {};

TEST_P(CborBoundsTable, RefusesWhatWouldCostMoreThanItsSize) {
    const BoundsCase& c = GetParam();
    EXPECT_EQ(cborDecodingRefusal(c.payload), c.refusal);
    if (c.qtAgrees) {
        QCborParserError error;
        QCborValue::fromCbor(c.payload, &error);
        EXPECT_EQ(error.error == QCborError::NoError ? QString() : error.errorString(), c.refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, CborBoundsTable, testing::ValuesIn(boundsCases()),
                         caseName<BoundsCase>);

// The peaks of this process so far, in bytes: address space (VmPeak) and resident (VmHWM).
std::pair<qint64, qint64> peaks() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    std::pair<qint64, qint64> found;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 3 && fields[0] == "VmPeak:")
            found.first = fields[1].toLongLong() * 1024;
        if (fields.size() == 3 && fields[0] == "VmHWM:")
            found.second = fields[1].toLongLong() * 1024;
    }
    return found;
}

// What reading one frame took: the growth of both peaks, and the reader's answer.
struct Decoding {
    qint64 addressSpace = 0;
    qint64 resident = 0;
    QString error;
};

// Reads the frame of `payload` with a reader of limit `maxFrame` in a child process, so that the
// peaks measure the decoding alone (the frame is in the reader's buffer before), and a decoding
// that runs away cannot harm the test; none when the child did not answer.
std::optional<Decoding> decodeInChild(const QByteArray& payload, qint64 maxFrame) {
    FrameReader reader;
    reader.maxFrame = maxFrame;
    reader.buffer = QByteArray(frameHeaderSize, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(payload.size()), reader.buffer.data());
    reader.buffer.append(payload);
    QBuffer nothingMore;
    nothingMore.open(QIODevice::ReadOnly);
    int channel[2];
    if (pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        // Free memory inherited from the test goes back to the system, and the resident peak
        // starts over: whatever the decoding touches then counts.
        malloc_trim(0);
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const auto [addressSpace, resident] = peaks();
        const rlimit guard{static_cast<rlim_t>(addressSpace + (4LL << 30)),
                           static_cast<rlim_t>(addressSpace + (4LL << 30))};
        setrlimit(RLIMIT_AS, &guard);
        const auto read = reader.read(nothingMore);
        const auto [addressSpaceAfter, residentAfter] = peaks();
        const QByteArray answer = QByteArray::number(addressSpaceAfter - addressSpace) + '\n' +
                                  QByteArray::number(residentAfter - resident) + '\n' +
                                  (read ? QByteArray() : read.error.toUtf8());
        [[maybe_unused]] const ssize_t written = ::write(channel[1], answer.data(), answer.size());
        _exit(0);
    }
    ::close(channel[1]);
    QByteArray answer;
    char chunk[4096];
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        answer.append(chunk, got);
    ::close(channel[0]);
    waitpid(child, nullptr, 0);
    const QList<QByteArray> lines = answer.split('\n');
    if (lines.size() != 3)
        return std::nullopt;
    return Decoding{lines[0].toLongLong(), lines[1].toLongLong(), QString::fromUtf8(lines[2])};
}

// A map of the type `type` holding `value` as its "v", as an encoded payload.
QByteArray messageWith(const QByteArray& type, const QByteArray& value) {
    return QByteArray::fromHex("a26474797065") + encodeCbor(QCborValue(QString::fromLatin1(type))) +
           QByteArray::fromHex("6176") + value;
}

struct MemoryCase {
    const char* name;
    qint64 maxFrame; // before or after authentication
    QByteArray payload;
    QString error; // empty: the message is decoded
};

TEST(CborBounds, ReadingAFrameTakesAtMostASmallMultipleOfItsSize) {
    const qint64 handshake = handshakeFrameLimit;
    const qint64 authenticated = workerLinkFrameLimit;
    // Only a job, a blob, a result and the two lists may be large.
    const QByteArray oneElementArrays =
        messageWith("result", arrayOf(2'000'000, QByteArray::fromHex("8100")));
    const QByteArray smallArrays = arrayOf(30'000, QByteArray::fromHex("8100"));
    const QByteArray doubleArray = arrayOf(450'000, QByteArray::fromHex("fb3ff8000000000000"));
    const QByteArray doubles = messageWith("result", doubleArray);
    // Three bytes an integer: within 16 bytes of decoding a byte, but not mostly byte strings.
    const QByteArray integers =
        messageWith("result", arrayOf(5'000'000, QByteArray::fromHex("190100")));
    const QByteArray heartbeat = messageWith("heartbeat", doubleArray);
    const auto tooMany = [](const QByteArray& payload) {
        return QStringLiteral("Malformed message: ") + tooManyItems(payload);
    };
    const auto tooLarge = [](const QByteArray& payload) {
        return QStringLiteral("Frame of %1 bytes exceeds the 65536-byte limit.")
            .arg(payload.size());
    };
    const MemoryCase cases[] = {
        {"1,000 nested arrays cut short, before authentication", handshake, cutShortArrays(),
         "Malformed message: Unexpected end of input data (more bytes needed)"},
        {"a 60 KB array of one-element arrays, before authentication", handshake, smallArrays,
         tooMany(smallArrays)},
        {"4 MB of arrays nested 1,000 deep, after authentication", authenticated,
         messageWith("result", arrayOf(4000, nested(1000))),
         "Malformed message: arrays, maps and tags nested more than 32 deep."},
        {"a 4 MB array of one-element arrays, after authentication", authenticated,
         oneElementArrays, tooMany(oneElementArrays)},
        {"a 4 MB message of doubles, after authentication", authenticated, doubles, {}},
        {"a 15 MB message of integers, after authentication", authenticated, integers,
         tooMany(integers)},
        {"a 4 MB heartbeat, after authentication", authenticated, heartbeat, tooLarge(heartbeat)},
        {"a 4 MB array, after authentication", authenticated, doubleArray, tooLarge(doubleArray)},
    };
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 size = c.payload.size();
        ASSERT_LE(size, c.maxFrame);
        const std::optional<Decoding> decoding = decodeInChild(c.payload, c.maxFrame);
        ASSERT_TRUE(decoding) << "the reading did not end";
        EXPECT_EQ(decoding->error, c.error);
        // A megabyte besides for what the measure itself and the allocator's own growth take.
        const qint64 bound =
            decodingBudget(size, messageLimits(c.payload).value_or(smallMessageLimits)) + (1 << 20);
        EXPECT_LE(decoding->addressSpace, bound);
        EXPECT_LE(decoding->resident, bound);
        std::cout << c.name << ": frame of " << size << " bytes, address space +"
                  << decoding->addressSpace << ", resident +" << decoding->resident << '\n';
    }
}

} // namespace
