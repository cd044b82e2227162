/*
 * Compares two routes for a worker's result: the frame writers and readers that work directly on
 * bytes, and the general ones that go through a CBOR map. Written frames must equal the encoded
 * message record byte for byte. Received payloads must give the same partial or the same failure
 * text, whether receiveMessage() reads them straight or falls back to the map. Which route was
 * taken shows in the received message: after a straight read its map has no "partial", after a
 * general one it has. Partials are compared through their encoded map form, and the bytes passed
 * as holder decide whether sums and chunk files can stay where they are.
 */
#include "grid/wire/result_frame.h"

#include "analysis/adequacy_study.h"
#include "analysis/tests/support/golden_study.h"
#include "grid/tests/support/cbor_keys.h"
#include "grid/tests/support/double_patterns.h"
#include "grid/wire/cbor_encoding.h"
#include "grid/wire/frame.h"
#include "grid/wire/partial_codec.h"
#include "grid/wire/task_messages.h"
#include "storage/tests/support/study_samples.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCborArray>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>

namespace kivo::grid {
namespace {

using analysis::AdequacyStudy;
using analysis::StudyInputs;
using analysis::StudyPartial;

// The bytes of a partial in its map form: equal bytes mean equal partials, bit for bit.
QByteArray mapBytes(const StudyPartial& partial) {
    // Comparing doubles with == would not do: a NaN differs from itself, and -0.0 equals 0.0.
    return encodeCbor(partialToCbor(partial));
}

// Drops the four-byte length in front of the message; the frame must have at least these four
// bytes.
QByteArray payloadOf(const QByteArray& frame) {
    return frame.sliced(4);
}

// The fixture study's partial of every pair, with the values a careless codec would change and
// texts beyond ASCII.
StudyPartial fixturePartial(const StudyInputs& study) {
    // The edits below write to rows 0 to 2 and to the first block, so the study has to yield at
    // least those.
    StudyPartial partial =
        AdequacyStudy::executeRange(study, 0, AdequacyStudy::pairCount(study), {});
    analysis::StudyRow& first = partial.rows[0];
    first.product = QStringLiteral("Vie entière");
    first.stresses.append(QStringLiteral("年金 \U0001F4C8"));
    // The sign of a zero is lost by a codec that turns whole doubles into integers.
    first.faceAmount = -0.0;
    // Two NaNs that differ in sign and in payload bits: a codec that writes one standard NaN for
    // both would change them.
    first.inForceFraction[0] = std::bit_cast<double>(0x7ff8deadbeef1234);
    first.targetProbability[0] = std::bit_cast<double>(0xfff8000000000001);
    // A missing premium next to a negative zero: neither may turn into the other or into plain
    // zero.
    first.solvedPremium[0] = std::nullopt;
    first.solvedPremium[1] = -0.0;
    // The smallest positive double, which becomes 0 when narrowed to single precision.
    partial.rows[1].netLevelPremiumAt8 = std::numeric_limits<double>::denorm_min();
    // Negative and too large for 16 bits.
    partial.rows[1].spCode = -70000;
    partial.rows[2].fundBand.p50[0] = -std::numeric_limits<double>::infinity();
    analysis::BatchSums::Block& block = partial.sums.blocks.begin()->second;
    // The extremes of a 64-bit sum, in the first and the last cell, where a wrong offset or byte
    // order shows.
    block.fund.front() = std::numeric_limits<std::int64_t>::min();
    block.margin.back() = std::numeric_limits<std::int64_t>::max();
    return partial;
}

class ResultFrameOfFixture : public testing::Test {
protected:
    // Runs once for the whole suite, so the study is calculated a single time. The tests share the
    // result and must leave it unchanged; one that needs to alter a partial works on a copy.
    static void SetUpTestSuite() {
        Outcome<StudyInputs> inputs = storage::testing::fixtureStudyInputs();
        ASSERT_TRUE(inputs.ok()) << inputs.error.toStdString();
        study = *std::move(inputs);
        partial = fixturePartial(study);
        ASSERT_GE(partial.rows.size(), 3);
        ASSERT_FALSE(partial.sums.blocks.empty());
    }

    static StudyInputs study;
    static StudyPartial partial;
};

StudyInputs ResultFrameOfFixture::study;
StudyPartial ResultFrameOfFixture::partial;

// The frame of the message record holding the partial's map form.
QByteArray mapFrame(qint64 task, const StudyPartial& partial) {
    // The reference for resultFrame(): the general encoder's frame. The false marks a partial; a
    // result made of chunk files has true there.
    return encodeFrame(ResultMessage{task, false, partialToCbor(partial)}.toCbor());
}

TEST_F(ResultFrameOfFixture, WritesTheBytesOfTheMapForm) {
    EXPECT_EQ(resultFrame(9, partial), mapFrame(9, partial));
    const StudyInputs golden = kivo::test::goldenStudyInputs();
    // All six pairs, a range from the middle, and an empty range, whose partial has no rows.
    for (const auto& [first, end] : {std::pair{0, 6}, {1, 4}, {3, 3}}) {
        const StudyPartial range = AdequacyStudy::executeRange(golden, first, end, {});
        EXPECT_EQ(resultFrame(9, range), mapFrame(9, range)) << first << "-" << end;
    }
    // A cancelled partial keeps the range it was given, here 2 to 9, but has neither rows nor
    // blocks.
    StudyPartial cancelled;
    cancelled.first = 2;
    cancelled.end = 9;
    cancelled.cancelled = true;
    EXPECT_EQ(resultFrame(9, cancelled), mapFrame(9, cancelled));
    const StudyPartial sample = storage::testing::samplePartial(4, 9);
    EXPECT_EQ(resultFrame(9, sample), mapFrame(9, sample));
}

TEST_F(ResultFrameOfFixture, ReadsWhatThisBuildWritesStraightAndBitForBit) {
    const QByteArray payload = payloadOf(resultFrame(9, partial));
    Outcome<ReceivedMessage> received = receiveMessage(payload, study);
    ASSERT_TRUE(received.ok()) << received.error.toStdString();
    // Read straight from the bytes: the map holds no partial.
    EXPECT_EQ(test::keysOf(received->message), (QStringList{"type", "task"}));
    EXPECT_EQ(ResultMessage::read(received->message).task, 9);
    // Two levels: the message may hold no partial at all, and one it holds may itself be a
    // failure.
    ASSERT_TRUE(received->partial && received->partial->ok())
        << received->partial->error.toStdString();
    EXPECT_EQ(mapBytes(**received->partial), mapBytes(partial));
}

// Given the bytes that hold the payload, the sums stay there and add up to the partial's own.
TEST_F(ResultFrameOfFixture, LeavesTheSumsInTheBytesThatHoldThem) {
    QByteArray frame = resultFrame(9, partial);
    // The payload is passed as a view into the frame, and the frame itself as the holder, so the
    // sums can refer to its bytes without copying them.
    Outcome<ReceivedMessage> received =
        receiveMessage(QByteArrayView(frame).sliced(frameHeaderSize), study, frame);
    frame = QByteArray(); // the received sums keep the bytes
    ASSERT_TRUE(received.ok() && received->partial->ok());
    StudyPartial read = **received->partial;
    EXPECT_TRUE(read.sums.blocks.empty());
    EXPECT_EQ(received->sums.blocks.size(), partial.sums.blocks.size());
    // The partial came back without sums, so adding the received ones to its empty sums must give
    // exactly the original's.
    received->sums.addTo(read.sums);
    EXPECT_EQ(mapBytes(read), mapBytes(partial));

    // Bytes that do not hold the payload leave the partial its own sums.
    const QByteArray payload = payloadOf(resultFrame(9, partial));
    // The second holder has equal bytes at another address. Equal content is not enough: the
    // payload has to lie inside the holder, or the sums would point into bytes nobody keeps.
    for (const QByteArray& holder : {QByteArray(), payloadOf(resultFrame(9, partial))}) {
        Outcome<ReceivedMessage> other = receiveMessage(payload, study, holder);
        ASSERT_TRUE(other.ok() && other->partial->ok());
        EXPECT_TRUE(other->sums.blocks.empty());
        EXPECT_EQ(mapBytes(**other->partial), mapBytes(partial));
    }
}

TEST(ResultFrame, WritesEveryTaskNumberAsTheMessageRecordDoes) {
    const StudyPartial partial =
        AdequacyStudy::executeRange(kivo::test::goldenStudyInputs(), 1, 4, {});
    // 23 is the last number that fits into the head byte and 24 the first that needs another byte;
    // 70000 takes four. Negative numbers have a major type of their own, and the two limits take
    // all eight bytes.
    for (const qint64 task :
         {qint64{0}, qint64{23}, qint64{24}, qint64{70000}, qint64{-1},
          std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()})
        EXPECT_EQ(resultFrame(task, partial), mapFrame(task, partial)) << task;
}

// Every double a row holds, whatever its bits, comes back bit for bit on both ways a result
// travels: read straight from the frame the worker writes, and as the map the general reader
// decodes. The map form's doubles go out as the frame encoder writes them, eight bytes after 0xfb.
TEST(ResultFrame, KeepsEveryDoubleBitForBitOnBothPaths) {
    const StudyInputs study = kivo::test::goldenStudyInputs();
    const struct {
        const char* name;
        std::function<Outcome<StudyPartial>(const StudyPartial&)> travel;
    } paths[] = {
        {"straight",
         [&study](const StudyPartial& sent) -> Outcome<StudyPartial> {
             Outcome<ReceivedMessage> received =
                 receiveMessage(payloadOf(resultFrame(1, sent)), study);
             if (!received)
                 return fail(received);
             // Without this check a fall back to the general reader would go unnoticed, and both
             // paths would test the same code.
             EXPECT_FALSE(received->message.contains(QLatin1String("partial")));
             return *received->partial;
         }},
        {"map",
         [&study](const StudyPartial& sent) -> Outcome<StudyPartial> {
             const Outcome<QCborMap> message = decodeMessage(payloadOf(mapFrame(1, sent)));
             if (!message)
                 return fail(message);
             return partialFromCbor(ResultMessage::read(*message).payload, study);
         }},
    };
    for (const std::uint64_t bits : test::doublePatterns) {
        const double value = std::bit_cast<double>(bits);
        // Made anew for each pattern, so no value of the previous one is left in the row.
        StudyPartial partial = AdequacyStudy::executeRange(study, 0, 2, {});
        analysis::StudyRow& row = partial.rows[1];
        // front() and back() below need an element to write to.
        ASSERT_FALSE(row.inForceFraction.empty() || row.fundBand.p50.empty());
        row.faceAmount = value;
        row.inForceFraction.back() = value;
        row.targetProbability.back() = value;
        row.solvedPremium.back() = value;
        row.fundBand.p50.front() = value;
        for (const auto& path : paths) {
            SCOPED_TRACE(testing::Message() << path.name << " " << std::hex << bits);
            const Outcome<StudyPartial> received = path.travel(partial);
            ASSERT_TRUE(received.ok()) << received.error.toStdString();
            const analysis::StudyRow& back = received->rows[1];
            // Bits are compared, not values, since a NaN pattern would fail any comparison of
            // doubles.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back.faceAmount), bits);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back.inForceFraction.back()), bits);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back.targetProbability.back()), bits);
            // A NaN premium is still a value and must not come back as a missing one.
            ASSERT_TRUE(back.solvedPremium.back().has_value());
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*back.solvedPremium.back()), bits);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back.fundBand.p50.front()), bits);
            // The rest of the partial must be intact too, not just the five fields set here.
            EXPECT_EQ(mapBytes(*received), mapBytes(partial));
        }
    }
}

// Another writer's encoding of the same values.
struct Encoding {
    // The flags are set by position in the test below, so their order matters; those left out stay
    // false.
    const char* name;
    bool longHeads = false;   // every integer and length in eight bytes
    bool indefinite = false;  // maps, arrays and strings of indefinite length, strings in chunks
    bool reversed = false;    // every map's keys in reverse order
    bool unknownKeys = false; // a key no reader knows at the end of every map
    bool shortFloats = false; // doubles that fit a single-precision float written as one
};

// The head byte has the major type in its upper three bits. An argument below 24 goes into the
// lower five; otherwise these hold 27 and eight bytes follow, high byte first. A text of 5 bytes
// gets 0x65, or with long heads 0x7b, seven zero bytes and 0x05. The one, two and four byte forms
// are never written, so an argument of 24 takes eight bytes in every encoding.
void writeHead(QByteArray& out, quint8 major, quint64 argument, const Encoding& encoding) {
    const auto initial = static_cast<char>(major << 5);
    if (!encoding.longHeads && argument < 24) {
        out.append(static_cast<char>(initial | argument));
        return;
    }
    out.append(static_cast<char>(initial | 27));
    char bytes[8];
    qToBigEndian(argument, bytes);
    out.append(bytes, 8);
}

void writeString(QByteArray& out, quint8 major, const QByteArray& bytes, const Encoding& encoding) {
    if (!encoding.indefinite) {
        writeHead(out, major, bytes.size(), encoding);
        out.append(bytes);
        return;
    }
    // The length 31 opens a string of unknown length. Its pieces have heads of their own and 0xff
    // ends it: the 7 bytes of "partial" go out as 3, 3 and 1. An empty string has no piece, just
    // the opening and the end.
    out.append(static_cast<char>(major << 5 | 31));
    for (qsizetype at = 0; at < bytes.size(); at += 3) {
        const QByteArray piece = bytes.mid(at, 3);
        writeHead(out, major, piece.size(), encoding);
        out.append(piece);
    }
    out.append('\xff');
}

// Writes a value and all it contains by calling itself for elements, keys and map values. The
// major types are 0 and 1 for integers, 2 for bytes, 3 for text, 4 for arrays and 5 for maps.
void reencode(QByteArray& out, const QCborValue& value, const Encoding& encoding) {
    if (value.isInteger()) {
        const qint64 n = value.toInteger();
        // CBOR stores a negative n as -1 - n, which is the complement of its bits: -70000 becomes
        // 69999. Complementing the unsigned value also works for the smallest integer, which has
        // no positive counterpart.
        writeHead(out, n < 0 ? 1 : 0, n < 0 ? ~static_cast<quint64>(n) : quint64(n), encoding);
    } else if (value.isDouble()) {
        const double d = value.toDouble();
        const auto narrow = static_cast<float>(d);
        char bytes[8];
        // Written short only if the way to float and back keeps every bit: 0.5 does, 0.1 does not.
        // Comparing bits keeps the sign of a zero as well.
        if (encoding.shortFloats && std::bit_cast<std::uint64_t>(static_cast<double>(narrow)) ==
                                        std::bit_cast<std::uint64_t>(d)) {
            out.append('\xfa');
            qToBigEndian(std::bit_cast<quint32>(narrow), bytes);
            out.append(bytes, 4);
        } else {
            out.append('\xfb');
            qToBigEndian(std::bit_cast<quint64>(d), bytes);
            out.append(bytes, 8);
        }
    } else if (value.isString()) {
        writeString(out, 3, value.toString().toUtf8(), encoding);
    } else if (value.isByteArray()) {
        writeString(out, 2, value.toByteArray(), encoding);
    } else if (value.isArray()) {
        const QCborArray array = value.toArray();
        if (encoding.indefinite)
            out.append('\x9f');
        else
            writeHead(out, 4, array.size(), encoding);
        for (const QCborValue& element : array)
            reencode(out, element, encoding);
        if (encoding.indefinite)
            out.append('\xff');
    } else if (value.isMap()) {
        const QCborMap map = value.toMap();
        QList<QCborValue> keys = map.keys();
        // Only the order changes; each value is still looked up by its key.
        if (encoding.reversed)
            std::reverse(keys.begin(), keys.end());
        // A definite head states the number of entries up front, so the extra key has to be
        // counted here.
        const qsizetype entries = keys.size() + (encoding.unknownKeys ? 1 : 0);
        if (encoding.indefinite)
            out.append('\xbf');
        else
            writeHead(out, 5, entries, encoding);
        for (const QCborValue& key : keys) {
            reencode(out, key, encoding);
            reencode(out, map.value(key), encoding);
        }
        // Added after the reversal, so it stands last in every map. Its value is an array, so a
        // reader has to skip a nested value and not just a single item.
        if (encoding.unknownKeys) {
            reencode(out, QStringLiteral("addedByAnotherWriter"), encoding);
            reencode(out, QCborArray{1, 2.5}, encoding);
        }
        if (encoding.indefinite)
            out.append('\xff');
    } else {
        out.append(encodeCbor(value)); // false, true and null
    }
}

TEST(ResultFrame, ReadsOtherEncodingsOfTheSameMapAsTheGeneralReaderDoes) {
    const StudyInputs study = kivo::test::goldenStudyInputs();
    const StudyPartial partial = AdequacyStudy::executeRange(study, 0, 6, {});
    const QCborMap message = ResultMessage{4, false, partialToCbor(partial)}.toCbor();
    // The first five change one habit each, so a failure names its cause; the last combines them.
    const Encoding encodings[] = {
        {"long heads", true},
        {"indefinite lengths", false, true},
        {"keys reversed", false, false, true},
        {"unknown keys", false, false, false, true},
        {"single-precision floats", false, false, false, false, true},
        {"all at once", true, true, true, true, true},
    };
    for (const Encoding& encoding : encodings) {
        QByteArray payload;
        reencode(payload, message, encoding);
        // Makes sure that the encoding changed something, as the test would otherwise read this
        // build's own bytes.
        ASSERT_NE(payload, encodeCbor(message)) << encoding.name;
        Outcome<ReceivedMessage> received = receiveMessage(payload, study);
        ASSERT_TRUE(received.ok()) << encoding.name << ": " << received.error.toStdString();
        // Read the general way: the map holds the partial.
        EXPECT_TRUE(received->message.contains(QLatin1String("partial"))) << encoding.name;
        EXPECT_EQ(ResultMessage::read(received->message).task, 4) << encoding.name;
        ASSERT_TRUE(received->partial && received->partial->ok()) << encoding.name;
        EXPECT_EQ(mapBytes(**received->partial), mapBytes(partial)) << encoding.name;
    }
}

// The failure text of a received payload, from the message or from its partial.
QString refusal(const Outcome<ReceivedMessage>& received) {
    // The message's own failure comes first, since a failed outcome has no partial to look at.
    if (!received.ok())
        return received.error;
    if (received->partial && !received->partial->ok())
        return received->partial->error;
    // Put in brackets so that it is not taken for a failure text.
    return QStringLiteral("(accepted)");
}

// A payload made from the valid result's partial map and its encoded message.
using Payload = std::function<QByteArray(const QCborMap& partial, const QByteArray& valid)>;

Payload withPartial(std::function<void(QCborMap&)> edit) {
    return [edit](const QCborMap& partial, const QByteArray&) {
        // Edits a copy, so every case starts from the same valid partial.
        QCborMap edited = partial;
        edit(edited);
        return encodeCbor(ResultMessage{4, false, edited}.toCbor());
    };
}

// Replaces one value in one element of a list. toArray() and toMap() return copies, so the changed
// element is put back into the list and the list into the partial. The index counts from 0 while
// the texts count rows from 1: index 3 is "row 4".
Payload inList(const char* list, qsizetype index, const char* key, const QCborValue& value) {
    return withPartial([=](QCborMap& partial) {
        QCborArray elements = partial.value(QLatin1String(list)).toArray();
        QCborMap element = elements.at(index).toMap();
        element.insert(QLatin1String(key), value);
        elements[index] = element;
        partial.insert(QLatin1String(list), elements);
    });
}

struct RefusalCase {
    const char* name;
    Payload payload;
    const char* text;
};

TEST(ResultFrame, RefusesAWrongResultWithTheGeneralReadersText) {
    const char* cutShort = "Malformed message: Unexpected end of input data (more bytes needed)";
    // Each case breaks one thing in a valid result of six pairs. An "end" of 7 lies past the
    // study, the "spCode" 1 << 31 is 2147483648, one more than a signed 32-bit number holds, and
    // 39 bytes are one short of five 8-byte cells. A cancelled result counts as 0 pairs, so its
    // six rows are too many.
    const RefusalCase cases[] = {
        {"end past the study", withPartial([](QCborMap& p) { p.insert(QLatin1String("end"), 7); }),
         "Result has an invalid pair range."},
        {"a row too few", withPartial([](QCborMap& p) {
             QCborArray rows = p.value(QLatin1String("rows")).toArray();
             rows.removeLast();
             p.insert(QLatin1String("rows"), rows);
         }),
         "Result has 5 rows for 6 pairs."},
        {"rows of a cancelled task",
         withPartial([](QCborMap& p) { p.insert(QLatin1String("cancelled"), true); }),
         "Result has 6 rows for 0 pairs."},
        {"code beyond 32 bits", inList("rows", 0, "spCode", qint64{1} << 31),
         "Result row 1 has an invalid \"spCode\"."},
        {"trials of another study", inList("rows", 1, "trials", 2),
         "Result row 2 has an invalid \"trials\"."},
        {"in-force past the scenario's years",
         inList("rows", 3, "inForceFraction", QCborArray{0.5, 0.5, 0.5, 0.5}),
         "Result row 4 has an invalid \"inForceFraction\"."},
        {"a text with invalid UTF-8 in a row",
         [](const QCborMap& partial, const QByteArray& valid) {
             const QCborMap row = partial.value(QLatin1String("rows")).toArray().at(0).toMap();
             QByteArray bytes = valid;
             // Overwrites the first byte of the policy's id with 0xff, which occurs in no UTF-8
             // text. The length stays the same, so the CBOR around it is still well formed.
             bytes[bytes.indexOf(row.value(QLatin1String("policyId")).toString().toUtf8())] =
                 '\xff';
             return bytes;
         },
         "Malformed message: Invalid CBOR stream: invalid UTF-8 text string"},
        {"scenario outside the study", inList("blocks", 0, "scenario", 2),
         "Result block has an invalid key."},
        {"cells a byte short", inList("blocks", 0, "fund", QByteArray(39, '\0')),
         "Result block has the wrong size."},
        {"block twice", withPartial([](QCborMap& p) {
             QCborArray blocks = p.value(QLatin1String("blocks")).toArray();
             // A further copy of the second block: no block is missing, but one key occurs twice.
             blocks.append(blocks.at(1));
             p.insert(QLatin1String("blocks"), blocks);
         }),
         "Result has a duplicated block."},
        {"a block too few", withPartial([](QCborMap& p) {
             QCborArray blocks = p.value(QLatin1String("blocks")).toArray();
             blocks.removeLast();
             p.insert(QLatin1String("blocks"), blocks);
         }),
         "Result lacks a block of sums."},
        {"cut after its first byte",
         [](const QCborMap&, const QByteArray& valid) { return valid.first(1); }, cutShort},
        {"cut in the middle",
         [](const QCborMap&, const QByteArray& valid) { return valid.first(valid.size() / 2); },
         cutShort},
        {"cut before its last byte",
         [](const QCborMap&, const QByteArray& valid) { return valid.chopped(1); }, cutShort},
        {"a byte after the map",
         [](const QCborMap&, const QByteArray& valid) { return valid + '\0'; },
         "Malformed message: Data found after the end of the stream"},
    };

    const StudyInputs study = kivo::test::goldenStudyInputs();
    const StudyPartial partial = AdequacyStudy::executeRange(study, 0, 6, {});
    const QCborMap map = partialToCbor(partial);
    const QByteArray valid = payloadOf(resultFrame(4, partial));
    // The unedited result must be accepted, or the refusals below would not show that the edits
    // caused them.
    ASSERT_EQ(refusal(receiveMessage(valid, study)), QStringLiteral("(accepted)"));
    for (const RefusalCase& c : cases)
        EXPECT_EQ(refusal(receiveMessage(c.payload(map, valid), study)), c.text) << c.name;
}

TEST(ResultFrame, NeverReadsPastItsFrame) {
    const StudyInputs study = kivo::test::goldenStudyInputs();
    const QByteArray payload =
        payloadOf(resultFrame(4, AdequacyStudy::executeRange(study, 0, 6, {})));
    // A frame one byte short of the result, its last byte next in the stream.
    QByteArray stream(4, Qt::Uninitialized);
    // The header announces one byte less than the payload has, while the stream goes on with that
    // byte. A reader that ran past its frame would find the missing byte there and accept the
    // result.
    qToBigEndian(static_cast<quint32>(payload.size() - 1), stream.data());
    stream += payload + QByteArray(3, '\0');
    QBuffer device(&stream);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    FrameReader reader;
    reader.maxFrame = workerLinkFrameLimit;
    int messages = 0;
    // The callback hands on the failure of receiveMessage(), which makes it the result of
    // readEach().
    const Status read = reader.readEach(device, [&](QByteArrayView frame) -> Status {
        ++messages;
        Outcome<ReceivedMessage> received = receiveMessage(frame, study);
        return received.ok() ? Status() : Status(received.error);
    });
    EXPECT_EQ(
        read.error,
        QStringLiteral("Malformed message: Unexpected end of input data (more bytes needed)"));
    // The failure stops the reading: the four bytes left over, enough for another header, are not
    // taken for a second message.
    EXPECT_EQ(messages, 1);
}

// Files whose sizes take every width of a byte string's head, and an empty one.
QList<QByteArray> chunkFileSamples() {
    QList<QByteArray> samples;
    // A length up to 23 fits into the head byte, up to 255 it takes one more byte, up to 65535
    // two, and beyond that four. The sizes lie on both sides of each limit.
    for (const qsizetype size : {0, 23, 24, 255, 256, 65535, 65536, 70001}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + size) & 0xff);
        samples.append(bytes);
    }
    return samples;
}

QString written(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes) {
    // Opening for writing empties a file of the same name, so each round can use the same two
    // names. The file is closed on return, before the path is used to read it.
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// The worker reads its chunk files straight into the result's frame: the same bytes as the
// message record gives, and the studio finds the files' bytes in it, straight or decoded.
TEST(ResultFrame, CarriesChunkFilesAsTheMessageRecordDoesAndReadsThemStraight) {
    const QTemporaryDir folder;
    const QList<QByteArray> samples = chunkFileSamples();
    const StudyInputs study = kivo::test::goldenStudyInputs();
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const QByteArray& rows = samples[i];
        // Taken from the other end of the list, so that the two lengths differ: 0 goes with 70001,
        // 23 with 65536 and 255 with 256.
        const QByteArray& sums = samples[samples.size() - 1 - i];
        SCOPED_TRACE(testing::Message() << rows.size() << " and " << sums.size() << " bytes");
        // The first round has the largest task number, with eight bytes after its head; the others
        // run from 30 to 210 and take one.
        const qint64 task = i == 0 ? std::numeric_limits<qint64>::max() : i * 30;
        const Outcome<QByteArray> frame =
            chunkResultFrame(task, written(folder, QStringLiteral("rows"), rows),
                             written(folder, QStringLiteral("sums"), sums));
        ASSERT_TRUE(frame.ok()) << frame.error.toStdString();
        EXPECT_EQ(
            *frame,
            encodeFrame(ResultMessage{task, true, ChunkContent{rows, sums}.toCbor()}.toCbor()));

        const QByteArray payload = payloadOf(*frame);
        // The payload is its own holder, so the files' bytes can be read straight from it and end
        // up in chunk.
        Outcome<ReceivedMessage> straight = receiveMessage(payload, study, payload);
        ASSERT_TRUE(straight.ok() && straight->chunk) << straight.error.toStdString();
        EXPECT_EQ(ResultMessage::read(straight->message).task, task);
        EXPECT_EQ(straight->chunk->rows, rows);
        EXPECT_EQ(straight->chunk->sums, sums);
        // Bytes that do not hold the payload are decoded the general way.
        Outcome<ReceivedMessage> decoded = receiveMessage(payload, study);
        // With no holder there is no chunk, and the content has to be taken from the message's
        // map.
        ASSERT_TRUE(decoded.ok() && !decoded->chunk);
        const ChunkContent content =
            ChunkContent::read(ResultMessage::read(decoded->message).payload);
        EXPECT_EQ(content.rows, rows);
        EXPECT_EQ(content.sums, sums);
        // A byte after the map makes the message malformed, read straight or not.
        const QByteArray trailing = payload + '\0';
        EXPECT_EQ(receiveMessage(trailing, study, trailing).error,
                  QStringLiteral("Malformed message: Data found after the end of the stream"));
    }
    // The file "rows" is left from the last round, so the missing "none" is the one the failure
    // has to name.
    const Outcome<QByteArray> missing =
        chunkResultFrame(1, folder.filePath(QStringLiteral("rows")), folder.filePath("none"));
    EXPECT_EQ(missing.error.toStdString(),
              "Cannot read " + QDir::toNativeSeparators(folder.filePath("none")).toStdString() +
                  ": No such file or directory");
}

} // namespace
} // namespace kivo::grid
