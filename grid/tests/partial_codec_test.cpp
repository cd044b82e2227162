/*
 * Checks that a study partial survives the trip from worker to studio as CBOR without a changed
 * bit, and that a damaged map is refused with an exact text. The round-trip tests compute a
 * partial, encode it, usually pass it through real CBOR bytes, and decode it against the study,
 * which supplies the ranges and shapes the decoder checks. The last test starts from one valid map
 * and applies a small edit per case, so each refusal has a single cause. The edit helpers nest: an
 * outer one takes an element out of a list, an inner one changes it, and the outer one puts it
 * back.
 */
#include "grid/wire/partial_codec.h"

#include "analysis/adequacy_study.h"
#include "analysis/tests/support/golden_study.h"
#include "grid/wire/cbor_encoding.h"
#include "storage/tests/support/study_samples.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborValue>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace kivo::grid {
namespace {

using analysis::AdequacyStudy;
using analysis::StudyInputs;
using analysis::StudyPartial;
using analysis::StudyRow;

// Arithmetic and literals give no dependable control over a NaN's sign and payload; copying the
// bits does.
double fromBits(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}

// The block sums are integers, so == compares them exactly. A differing row count returns from
// this helper before a row is indexed, but the calling test carries on.
void expectSamePartial(const StudyPartial& expected, const StudyPartial& actual) {
    EXPECT_EQ(expected.first, actual.first);
    EXPECT_EQ(expected.end, actual.end);
    EXPECT_EQ(expected.cancelled, actual.cancelled);
    EXPECT_TRUE(expected.sums == actual.sums);
    ASSERT_EQ(expected.rows.size(), actual.rows.size());
    for (qsizetype i = 0; i < expected.rows.size(); ++i) {
        // Rows can hold NaN, which is unequal to itself under ==, so they are compared by a
        // helper.
        storage::testing::expectSameRow(expected.rows[i], actual.rows[i], int(i));
    }
}

// The map as the studio reads it from a frame: encoded as the worker sends it and parsed back.
QCborMap overTheWire(const QCborMap& map) {
    // Going through bytes matters because the decoder then sees the types the parser produces, not
    // the values the test put into the map.
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(encodeCbor(map), &error);
    // This does not stop the test. A value that is not a map becomes an empty one in toMap(), so a
    // later check would fail as well.
    EXPECT_EQ(error.error, QCborError::NoError);
    return value.toMap();
}

// Real rows are overwritten with values that compare equal or unequal misleadingly, or sit at the
// ends of their type's range, before the trip.
TEST(PartialCodec, FixtureStudyRoundTripsBitForBit) {
    const Outcome<StudyInputs> inputs = storage::testing::fixtureStudyInputs();
    ASSERT_TRUE(inputs.ok()) << inputs.error.toStdString();
    const StudyInputs& study = *inputs;
    StudyPartial partial =
        AdequacyStudy::executeRange(study, 0, AdequacyStudy::pairCount(study), {});
    // These checks guard the writes below, which index rows 0 to 2 and the first elements of their
    // lists. The writes to index 1 also need a study with at least two testing points.
    ASSERT_GE(partial.rows.size(), 3);
    ASSERT_FALSE(partial.rows[0].inForceFraction.empty());
    ASSERT_FALSE(partial.rows[2].fundBand.p50.empty());
    ASSERT_FALSE(partial.sums.blocks.empty());

    // The values a study can hold that a JSON round trip would change.
    StudyRow& first = partial.rows[0];
    // -0.0 == 0.0 holds, so a lost sign shows up only when the bits are compared.
    first.faceAmount = -0.0;
    // A quiet NaN with a payload; the one with the sign bit set below covers the other half. An
    // encoder that wrote one standard NaN for both would lose these bits.
    first.inForceFraction[0] = fromBits(0x7ff8deadbeef1234);
    first.targetProbability[0] = std::numeric_limits<double>::quiet_NaN();
    first.targetProbability[1] = fromBits(0xfff8000000000001);
    // An absent premium sits next to one of -0.0, so the decoder must keep "no value" apart from a
    // zero.
    first.solvedPremium[0] = std::nullopt;
    first.solvedPremium[1] = -0.0;
    // Too large for a 32-bit float, while the smallest denormal on the next line is too small for
    // one, so narrowing either would change it.
    partial.rows[1].pricingDeviation = 1e308;
    partial.rows[1].netLevelPremiumAt8 = std::numeric_limits<double>::denorm_min();
    partial.rows[2].fundBand.p50[0] = -0.0;
    partial.rows[2].marginBand.p05[0] = -std::numeric_limits<double>::infinity();
    analysis::BatchSums::Block& block = partial.sums.blocks.begin()->second;
    // The extremes of 64 bits show that cells do not pass through a double, which would round 2^63
    // - 1 up to 2^63.
    block.fund.front() = std::numeric_limits<std::int64_t>::min();
    block.margin.back() = std::numeric_limits<std::int64_t>::max();

    const Outcome<StudyPartial> decoded =
        partialFromCbor(overTheWire(partialToCbor(partial)), study);
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
    expectSamePartial(partial, *decoded);
}

TEST(PartialCodec, RangesInsideTheStudyRoundTrip) {
    const StudyInputs study = test::goldenStudyInputs();
    // The whole study, a range across both scenarios (pairs 1 and 2 under the first, 3 under the
    // second), the last pair alone, and an empty range. Their first pairs all differ, so the trace
    // identifies the range.
    for (const auto& [first, end] : {std::pair{0, 6}, {1, 4}, {5, 6}, {3, 3}}) {
        SCOPED_TRACE(first);
        const StudyPartial partial = AdequacyStudy::executeRange(study, first, end, {});
        const Outcome<StudyPartial> decoded =
            partialFromCbor(overTheWire(partialToCbor(partial)), study);
        ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
        expectSamePartial(partial, *decoded);
    }
}

// An empty range still writes all five keys, with "cancelled" present though false and the lists
// empty instead of left out. Pair 5 lies inside the six-pair study, so the range itself is valid.
TEST(PartialCodec, EmptyPartialHasEmptyLists) {
    StudyPartial partial;
    partial.first = 5;
    partial.end = 5;
    const QCborMap map = partialToCbor(partial);
    EXPECT_EQ(map.keys(), (QList<QCborValue>{QStringLiteral("first"), QStringLiteral("end"),
                                             QStringLiteral("cancelled"), QStringLiteral("rows"),
                                             QStringLiteral("blocks")}));
    EXPECT_EQ(map.value(QStringLiteral("rows")), QCborValue(QCborArray()));
    EXPECT_EQ(map.value(QStringLiteral("blocks")), QCborValue(QCborArray()));
    const Outcome<StudyPartial> decoded = partialFromCbor(map, test::goldenStudyInputs());
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
    expectSamePartial(partial, *decoded);
}

// The lists may be missing here because a cancelled task expects no rows. Sending rows with it is
// an error, as the malformed cases show.
TEST(PartialCodec, CancelledTaskNeedsOnlyItsRange) {
    const QCborMap map{{QStringLiteral("first"), 0},
                       {QStringLiteral("end"), 3},
                       {QStringLiteral("cancelled"), true}};
    const Outcome<StudyPartial> decoded = partialFromCbor(map, test::goldenStudyInputs());
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
    EXPECT_TRUE(decoded->cancelled);
    EXPECT_EQ(decoded->first, 0);
    EXPECT_EQ(decoded->end, 3);
    EXPECT_TRUE(decoded->rows.isEmpty());
    EXPECT_TRUE(decoded->sums.blocks.empty());
}

// Fixes the byte layout itself, which a round trip cannot do: an encoder and decoder that both
// used the wrong byte order would still agree.
TEST(PartialCodec, CellsTravelAsLittleEndianTwosComplement) {
    StudyPartial partial;
    // One trial by two years gives two cells per list. -1 becomes eight ff bytes and 1 becomes 01
    // and seven zeros; 256 becomes 00 01 and six zeros, and the minimum becomes seven zeros and
    // 80.
    partial.sums.blocks[{0, -1}] = {1, 2, {-1, 1}, {256, std::numeric_limits<std::int64_t>::min()}};
    const QCborMap block =
        partialToCbor(partial).value(QStringLiteral("blocks")).toArray().at(0).toMap();
    EXPECT_EQ(block.value(QStringLiteral("fund")).toByteArray().toHex(),
              QByteArray("ffffffffffffffff0100000000000000"));
    EXPECT_EQ(block.value(QStringLiteral("margin")).toByteArray().toHex(),
              QByteArray("00010000000000000000000000000080"));
}

// Changes made to a valid map before it is decoded.
using Edit = std::function<void(QCborMap&)>;

// An existing key is overwritten, so the edit changes a value or its type without adding a second
// entry. The key is kept as a pointer and must be a literal.
Edit set(const char* key, const QCborValue& value) {
    return [key, value](QCborMap& map) { map.insert(QLatin1String(key), value); };
}

Edit remove(const char* key) {
    return [key](QCborMap& map) { map.remove(QLatin1String(key)); };
}

// Qt hands out arrays and maps by value, so the edit works on copies.
Edit inList(const char* list, qsizetype index, const Edit& edit) {
    return [list, index, edit](QCborMap& map) {
        QCborArray elements = map.value(QLatin1String(list)).toArray();
        QCborMap element = elements.at(index).toMap();
        edit(element);
        // Without this write and the insert below, the edit would be lost and the map would stay
        // valid.
        elements[index] = element;
        map.insert(QLatin1String(list), elements);
    };
}

// The index counts from 0 while the refusal texts count rows from 1, so inRow(0, ...) goes with
// "Result row 1".
Edit inRow(qsizetype index, const Edit& edit) {
    return inList("rows", index, edit);
}

Edit inBlock(qsizetype index, const Edit& edit) {
    return inList("blocks", index, edit);
}

Edit listElement(const char* list, qsizetype index, const QCborValue& value) {
    return [list, index, value](QCborMap& map) {
        QCborArray elements = map.value(QLatin1String(list)).toArray();
        // An index at or past the end adds one element at the end, whatever the index was.
        if (index < elements.size())
            elements[index] = value;
        else
            elements.append(value);
        map.insert(QLatin1String(list), elements);
    };
}

// The list must not be empty, since QCborArray has nothing to remove then.
Edit removeLast(const char* list) {
    return [list](QCborMap& map) {
        QCborArray elements = map.value(QLatin1String(list)).toArray();
        elements.removeLast();
        map.insert(QLatin1String(list), elements);
    };
}

// 0.5 is an ordinary value for these fields, so a refusal comes from the number of elements and
// not from what they hold.
QCborArray doubles(int count) {
    QCborArray array;
    for (int i = 0; i < count; ++i)
        array.append(0.5);
    return array;
}

// Shape and byte counts are set separately so that they can disagree. 65536 x 32768 is 2^31 cells,
// the largest count that passes the shape test, and then fails on its 8 bytes; one more year fails
// the shape. 2^62 x 4 is 2^64, which wraps to 0 in 64 bits, so the limit must hold without
// trusting the product. 2 x 3 cells need 48 bytes, hence the cases with 47 and 49.
Edit blockShape(qint64 trials, qint64 years, qsizetype fundBytes, qsizetype marginBytes) {
    return inBlock(0, [=](QCborMap& block) {
        block.insert(QStringLiteral("trials"), trials);
        block.insert(QStringLiteral("years"), years);
        block.insert(QStringLiteral("fund"), QByteArray(fundBytes, '\0'));
        block.insert(QStringLiteral("margin"), QByteArray(marginBytes, '\0'));
    });
}

// The message is the complete expected text, not a part of it.
struct MalformedCase {
    const char* name;
    Edit edit;
    const char* message;
};

// The hand-checked study: pairs 0-2 under "Flat" (1 trial, 5 years), 3-5 under "Heavy" (1 trial,
// 3 years); product codes 101 and 202 in both; one testing point.
TEST(PartialCodec, MalformedMapsAreRefusedWithTheirText) {
    const char* range = "Result has an invalid pair range.";
    const char* shape = "Result block has an invalid shape.";
    const char* size = "Result block has the wrong size.";
    const char* key = "Result block has an invalid key.";
    // Where an edit breaks two rules, the text shows which is checked first. Moving block 0 to
    // scenario 1 gives it 5 years where 3 are due and a key already taken, and the shape is
    // reported. A 2 x 3 block with the right 48 bytes passes the size test and is refused because
    // its scenario has 1 trial. Codes of 2^31 and 2^32 lie beyond a signed 32-bit integer; the
    // second would turn into 0 if merely cut to 32 bits.
    const MalformedCase cases[] = {
        {"no first", remove("first"), range},
        {"first as a double", set("first", 0.0), range},
        {"negative first", set("first", -1), range},
        {"end before first", [](QCborMap& m) { m.insert(QStringLiteral("first"), 4);
                                               // Both ends lie inside the study, so only their
                                               // order is wrong.
                                               m.insert(QStringLiteral("end"), 3); }, range},
        {"end past the study", set("end", 7), range},
        {"cancelled as an integer", set("cancelled", 1),
         "Result key \"cancelled\" has the wrong type."},
        {"rows as a map", set("rows", QCborMap()), "Result key \"rows\" has the wrong type."},
        {"blocks as bytes", set("blocks", QByteArray("x")),
         "Result key \"blocks\" has the wrong type."},
        {"a row too few", removeLast("rows"), "Result has 5 rows for 6 pairs."},
        {"rows of a cancelled task", set("cancelled", true), "Result has 6 rows for 0 pairs."},
        {"row not a map", listElement("rows", 2, 7), "Result row is not a map."},
        {"no policy id", inRow(0, remove("policyId")),
         "Result row 1 has an invalid \"policyId\"."},
        {"code as a double", inRow(0, set("spCode", 101.0)),
         "Result row 1 has an invalid \"spCode\"."},
        {"code beyond 32 bits", inRow(0, set("spCode", qint64{1} << 31)),
         "Result row 1 has an invalid \"spCode\"."},
        {"face amount as an integer", inRow(0, set("faceAmount", 1000)),
         "Result row 1 has an invalid \"faceAmount\"."},
        {"trials of another study", inRow(1, set("trials", 2)),
         "Result row 2 has an invalid \"trials\"."},
        {"two probabilities for one testing point", inRow(0, set("targetProbability", doubles(2))),
         "Result row 1 has an invalid \"targetProbability\"."},
        {"premium as text", inRow(0, set("solvedPremium", QCborArray{QStringLiteral("10")})),
         "Result row 1 has an invalid \"solvedPremium\"."},
        {"stress not text", inRow(0, set("stresses", QCborArray{1})),
         "Result row 1 has an invalid \"stresses\"."},
        {"in-force past the scenario's years", inRow(3, set("inForceFraction", doubles(4))),
         "Result row 4 has an invalid \"inForceFraction\"."},
        {"band without p95", inRow(0, [](QCborMap& row) {
             // The band is a map inside the row, one level deeper than the helpers reach, so it is
             // copied out, changed and put back by hand.
             QCborMap band = row.value(QStringLiteral("fundBand")).toMap();
             band.remove(QStringLiteral("p95"));
             row.insert(QStringLiteral("fundBand"), band);
         }),
         "Result row 1 has an invalid \"fundBand\"."},
        {"band past the scenario's years", inRow(4, [](QCborMap& row) {
             // Row index 4 belongs to "Heavy", which has 3 years, so four values are one too many.
             QCborMap band = row.value(QStringLiteral("marginBand")).toMap();
             band.insert(QStringLiteral("p50"), doubles(4));
             row.insert(QStringLiteral("marginBand"), band);
         }),
         "Result row 5 has an invalid \"marginBand\"."},
        {"lapse window of one year", inRow(0, set("peakLapseWindow", QCborArray{1})),
         "Result row 1 has an invalid \"peakLapseWindow\"."},
        {"block not a map", listElement("blocks", 0, 1), shape},
        {"no trials", inBlock(0, remove("trials")), shape},
        {"trials 0", inBlock(0, set("trials", 0)), shape},
        {"trials as text", inBlock(0, set("trials", QStringLiteral("1"))), shape},
        {"years as a double", inBlock(0, set("years", 5.0)), shape},
        {"2^31 cells pass the shape test", blockShape(65536, 32768, 8, 8), size},
        {"one year more", blockShape(65536, 32769, 8, 8), shape},
        {"a product that wraps", blockShape(qint64{1} << 62, 4, 8, 8), shape},
        {"2 x 3 with 47 bytes", blockShape(2, 3, 47, 48), size},
        {"2 x 3 with 49 bytes", blockShape(2, 3, 48, 49), size},
        {"2 x 3 with 48 bytes, not the scenario's shape", blockShape(2, 3, 48, 48), shape},
        {"no margin", inBlock(0, remove("margin")), size},
        {"fund as an array", inBlock(0, set("fund", QCborArray{0, 0, 0, 0, 0})), size},
        {"scenario outside the study", inBlock(0, set("scenario", 2)), key},
        {"scenario as text", inBlock(0, set("scenario", QStringLiteral("0"))), key},
        {"code of no point", inBlock(0, set("spCode", 303)), key},
        {"block code beyond 32 bits", inBlock(0, set("spCode", qint64{1} << 32)), key},
        {"another scenario's shape", inBlock(0, set("scenario", 1)), shape},
        {"block twice", [](QCborMap& m) {
             QCborArray blocks = m.value(QStringLiteral("blocks")).toArray();
             // An exact copy is valid on its own, so the repeated key is the sole reason to refuse
             // it.
             blocks.append(blocks.at(1));
             m.insert(QStringLiteral("blocks"), blocks);
         }, "Result has a duplicated block."},
        {"a block too few", removeLast("blocks"), "Result lacks a block of sums."},
    };

    const StudyInputs study = test::goldenStudyInputs();
    const QCborMap valid = partialToCbor(AdequacyStudy::executeRange(study, 0, 6, {}));
    // Without a map that decodes before the edits, the refusals below could have some other cause.
    ASSERT_TRUE(partialFromCbor(valid, study).ok());
    for (const MalformedCase& c : cases) {
        // Each case edits its own copy, so no edit reaches the next case.
        QCborMap map = valid;
        c.edit(map);
        const Outcome<StudyPartial> decoded = partialFromCbor(overTheWire(map), study);
        EXPECT_FALSE(decoded.ok()) << c.name;
        // Compared as std::string so that gtest prints a readable text, with the case's name, on a
        // mismatch.
        EXPECT_EQ(decoded.error.toStdString(), c.message) << c.name;
    }
}

} // namespace
} // namespace kivo::grid
