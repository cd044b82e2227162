/*
 * Checks ModelPointFile::summary, which weights amounts by the number of policies and totals them
 * overall and per product code. Points are built in memory by pointOf, so no file is read. The
 * tests compare doubles exactly, because the way the sums are rounded is part of what they fix.
 */
#include "core/model_point_file.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kivo;

namespace {

// Premium and fund value are derived as 1/100 and 1/10 of the sum assured, so one amount per point
// determines the three expected totals.
ModelPoint pointOf(std::int32_t spCode, std::int32_t age, std::int32_t months, double sumAssured,
                   double initPols) {
    ModelPoint point;
    point.spCode = spCode;
    point.polNumber = "P";
    point.ageAtEntry = age;
    point.durationIfM = months;
    point.sumAssured = sumAssured;
    point.annualPrem = sumAssured / 100;
    point.fundValue = sumAssured / 10;
    point.initPols = initPols;
    return point;
}

} // namespace

TEST(ModelPointSummary, TotalsOverallAndPerProductCodeInCodeOrder) {
    ModelPointFile file;
    // Code 2 is listed before code 1 on purpose: the groups must come out in code order, not in
    // order of appearance.
    file.points = {pointOf(2, 40, 23, 100000, 2), pointOf(2, 30, 0, 50000, 1.5),
                   pointOf(1, 60, 130, 1000, 1.5)};
    const ModelPointSummary summary = file.summary();

    EXPECT_EQ(summary.rows, 3);
    // 2 + 1.5 + 1.5. Halves are exact in binary, so exact comparison is sound.
    EXPECT_EQ(summary.policies, 5.0);
    EXPECT_EQ(summary.sumAssured, 200000 + 75000 + 1500);
    EXPECT_EQ(summary.annualPremium, 2000 + 750 + 15);
    EXPECT_EQ(summary.fundValue, 20000 + 7500 + 150);
    EXPECT_EQ(summary.minAttainedAge, 30);
    EXPECT_EQ(summary.maxAttainedAge, 70); // 60 + 130 / 12 months, remainder dropped

    // Stops before the indexing below if the number of groups is wrong.
    ASSERT_EQ(summary.bySpCode.size(), 2);
    const SpCodeSummary& one = summary.bySpCode[0];
    EXPECT_EQ(one.spCode, 1);
    EXPECT_EQ(one.rows, 1);
    EXPECT_EQ(one.minAttainedAge, 70);
    EXPECT_EQ(one.maxAttainedAge, 70);
    const SpCodeSummary& two = summary.bySpCode[1];
    EXPECT_EQ(two.spCode, 2);
    EXPECT_EQ(two.rows, 2);
    EXPECT_EQ(two.policies, 3.5);
    EXPECT_EQ(two.sumAssured, 275000);
    EXPECT_EQ(two.minAttainedAge, 30);
    EXPECT_EQ(two.maxAttainedAge, 41); // entered at 40, in force 23 months
}

TEST(ModelPointSummary, EachProductIsOneFusedMultiplyAdd) {
    // The second product is exactly 2^-27 + 2^-53 + 2^-81. Rounded on its own it loses 2^-81,
    // and 1 + 2^-27 + 2^-53 is then a tie that rounds to even, down to 1 + 2^-27; added in
    // one rounding, the 2^-81 breaks the tie upwards.
    const double e = std::ldexp(1.0, -27);
    ModelPointFile file;
    // The point worth 1 comes first so that the running total is already 1 when the second product
    // is added; the tie depends on that.
    file.points = {pointOf(1, 40, 0, 1.0, 1.0), pointOf(1, 40, 0, e * (1 + e), 1 + e)};
    // 2^-52 is the spacing of doubles just above 1, so this is the next double after 1 + 2^-27.
    const double fused = 1 + e + std::ldexp(1.0, -52);
    EXPECT_EQ(file.summary().sumAssured, fused);
    EXPECT_EQ(file.summary().bySpCode.front().sumAssured, fused);
}

TEST(ModelPointSummary, NoPointsGiveZeros) {
    EXPECT_EQ(ModelPointFile().summary(), ModelPointSummary());
}
