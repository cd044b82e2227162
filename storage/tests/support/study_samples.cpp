/*
 * Produces repeatable study data and compares it exactly. Each sample row is computed from its
 * seed alone, and a partial uses the pair numbers of its range as seeds, so a test can rebuild the
 * expected rows at will. The comparison goes field by field, with doubles compared by their bits,
 * because the samples contain NaN. The fixture inputs are separate and come from a project folder
 * in the source tree.
 */
#include "storage/tests/support/study_samples.h"

#include <QDir>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace kivo::storage::testing {

using kivo::analysis::BatchSums;
using kivo::analysis::StudyPartial;
using kivo::analysis::StudyRow;

namespace {

// Gives one value per year, falling in size as the divisor grows: seed 1, three years and scale 1
// give 2/3, 2/4 and 2/5. Zero years give an empty list.
std::vector<double> series(int seed, int years, double scale) {
    std::vector<double> values;
    for (int y = 0; y < years; ++y)
        values.push_back(scale * (seed + 1) / (y + 3.0));
    return values;
}

// The five lists use different multiples of the scale, so a mix-up between them shows in a
// comparison.
kivo::engine::Band band(int seed, int years, double scale) {
    return {series(seed, years, scale), series(seed, years, 2 * scale),
            series(seed, years, 3 * scale), series(seed, years, 4 * scale),
            series(seed, years, 5 * scale)};
}

// The length check comes first because the loop indexes both vectors by the size of the first.
bool sameSeries(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameBits(a[i], b[i]))
            return false;
    }
    return true;
}

bool sameBand(const kivo::engine::Band& a, const kivo::engine::Band& b) {
    return sameSeries(a.p05, b.p05) && sameSeries(a.p25, b.p25) && sameSeries(a.p50, b.p50) &&
           sameSeries(a.p75, b.p75) && sameSeries(a.p95, b.p95);
}

} // namespace

// Small remainders vary the texts, codes and list lengths from seed to seed. Seed 4, for example,
// gives product "UL-1", scenario "base", one stress, code 0 and age 24.
StudyRow sampleRow(int seed, int targets, int years) {
    StudyRow row;
    row.product = QStringLiteral("UL-%1").arg(seed % 3);
    // The two escaped bytes are the UTF-8 form of "ö", so the id tests non-ASCII text; seed 4 ends
    // in "000004".
    row.policyId = QString::fromUtf8("P\xc3\xb6l-%1").arg(seed, 6, 10, QLatin1Char('0'));
    row.scenario = seed % 2 ? QStringLiteral("stress") : QStringLiteral("base");
    for (int i = 0; i < seed % 3; ++i)
        row.stresses.append(QStringLiteral("mortality x%1 \"line\" %2").arg(seed).arg(i));
    row.spCode = seed % 4;
    row.issueAge = 20 + seed % 50;
    row.yearsInForce = seed % 7;
    row.faceAmount = 100000.0 + seed * 0.1;
    row.annualPremium = 1234.5678 + seed;
    row.fundValue = seed * 1.0 / 3.0;
    row.policyCount = 1.0 + seed % 5;
    row.experienceMultiplier = 0.95 + seed * 1e-7;
    row.pricingDeviation = -0.01 * (seed % 3);
    row.trials = 1000 + seed;
    row.netLevelPremiumAt8 = 456.789 / (seed + 1);
    row.inForceFraction = series(seed, years, 1.0);
    for (int t = 0; t < targets; ++t) {
        // The second target is NaN and odd targets have no solved premium. With seed 4 and three
        // targets the premiums are 104.25, none and 304.75.
        row.targetProbability.append(t == 1 ? std::numeric_limits<double>::quiet_NaN()
                                            : 0.5 + t * 0.01 + seed * 1e-9);
        row.solvedPremium.append(t % 2 ? std::optional<double>() : 100.25 * (t + 1) + seed);
    }
    row.probabilityBenefitPaid = 0.125 + seed * 1e-12;
    row.earliestLapseYear = seed % 9;
    row.peakLapseWindow = {seed % 5, seed % 5 + 4};
    row.fundBand = band(seed, years, 10.0);
    row.marginBand = band(seed, years, -0.5);
    return row;
}

StudyPartial samplePartial(std::int64_t first, std::int64_t end) {
    StudyPartial partial;
    partial.first = first;
    partial.end = end;
    // The pair number is the seed, and its remainder by 4 is the number of years, so pair 4 has
    // empty series while pair 7 has three values in each. An empty range adds no rows, but the
    // blocks below are still made.
    for (std::int64_t pair = first; pair < end; ++pair)
        partial.rows.append(sampleRow(int(pair), 3, int(pair % 4)));
    // Blocks of several shapes: the scenario total (-1), ordinary codes, one year, many trials.
    const struct {
        std::int64_t scenario;
        int spCode;
        std::uint64_t trials;
        std::uint64_t years;
    } shapes[] = {{0, -1, 3, 5}, {0, 2, 3, 5}, {1, -1, 7, 1}, {1, 40, 7, 12}};
    // The value runs on from block to block, so no two fund entries are alike. Its size is far
    // beyond 2^53, where a double can no longer hold every integer, so a detour through double
    // would show.
    std::int64_t value = -5'000'000'000'000'000'000LL;
    for (const auto& shape : shapes) {
        BatchSums::Block block;
        block.trials = shape.trials;
        block.years = shape.years;
        // Holds one entry per trial and year: the first shape has 3 times 5, so 15 in each list.
        for (std::uint64_t i = 0; i < shape.trials * shape.years; ++i) {
            block.fund.push_back(value);
            block.margin.push_back(-value / 7 + std::int64_t(i));
            value += 123'456'789'012'345LL;
        }
        partial.sums.blocks[{shape.scenario, shape.spCode}] = block;
    }
    return partial;
}

// Must stay in step with samplePartial: 12 is the longest block, 3 the targets passed to
// sampleRow, and 3 and 7 the trials of scenarios 0 and 1.
ChunkShape sampleShape() {
    return {12, 3, {3, 7}};
}

Outcome<kivo::analysis::StudyInputs> fixtureStudyInputs() {
    // KIVO_SOURCE_DIR has to be a string literal, since it is joined to the path at compile time.
    const QString root = QStringLiteral(KIVO_SOURCE_DIR "/analysis/tests/data/fixture_project");
    if (!QDir(root).exists())
        return Outcome<kivo::analysis::StudyInputs>::failure("The fixture project is missing.");
    return kivo::analysis::resolveStudyInputs(root, QStringLiteral("QuarterlyValuation"),
                                              QStringLiteral("Standard"));
}

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// EXPECT checks carry on after a mismatch, so one call can report several fields. The ASSERT
// checks leave this function only; the caller continues with its next row.
void expectSameRow(const StudyRow& e, const StudyRow& a, int index) {
    SCOPED_TRACE(::testing::Message() << "row " << index);
    EXPECT_EQ(e.product, a.product);
    EXPECT_EQ(e.policyId, a.policyId);
    EXPECT_EQ(e.scenario, a.scenario);
    EXPECT_EQ(e.stresses, a.stresses);
    EXPECT_EQ(e.spCode, a.spCode);
    EXPECT_EQ(e.issueAge, a.issueAge);
    EXPECT_EQ(e.yearsInForce, a.yearsInForce);
    EXPECT_TRUE(sameBits(e.faceAmount, a.faceAmount));
    EXPECT_TRUE(sameBits(e.annualPremium, a.annualPremium));
    EXPECT_TRUE(sameBits(e.fundValue, a.fundValue));
    EXPECT_TRUE(sameBits(e.policyCount, a.policyCount));
    EXPECT_TRUE(sameBits(e.experienceMultiplier, a.experienceMultiplier));
    EXPECT_TRUE(sameBits(e.pricingDeviation, a.pricingDeviation));
    EXPECT_EQ(e.trials, a.trials);
    EXPECT_TRUE(sameBits(e.netLevelPremiumAt8, a.netLevelPremiumAt8));
    EXPECT_TRUE(sameSeries(e.inForceFraction, a.inForceFraction));
    EXPECT_TRUE(sameSeries({e.targetProbability.begin(), e.targetProbability.end()},
                           {a.targetProbability.begin(), a.targetProbability.end()}));
    // Stops here on unequal sizes, because the loop indexes both lists by the expected size.
    ASSERT_EQ(e.solvedPremium.size(), a.solvedPremium.size());
    for (qsizetype i = 0; i < e.solvedPremium.size(); ++i) {
        // Both must be filled or both empty before either is dereferenced below.
        ASSERT_EQ(e.solvedPremium[i].has_value(), a.solvedPremium[i].has_value()) << i;
        if (e.solvedPremium[i]) {
            EXPECT_TRUE(sameBits(*e.solvedPremium[i], *a.solvedPremium[i])) << i;
        }
    }
    EXPECT_TRUE(sameBits(e.probabilityBenefitPaid, a.probabilityBenefitPaid));
    EXPECT_EQ(e.earliestLapseYear, a.earliestLapseYear);
    EXPECT_EQ(e.peakLapseWindow, a.peakLapseWindow);
    EXPECT_TRUE(sameBand(e.fundBand, a.fundBand));
    EXPECT_TRUE(sameBand(e.marginBand, a.marginBand));
}

} // namespace kivo::storage::testing
