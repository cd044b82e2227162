/*
 * Reads summary.json back into a StudyResult and single rows back from JSON, checking what is
 * refused and what is replaced by a default. Kind and schema version are strict: a mismatch gives
 * an error that asks for a new run. Past that gate the reader is lenient, so a mistyped value
 * takes a default and a list entry keeps its position. The row tests call rowFromJson and
 * rowToJson directly, without a file.
 */
#include "analysis/adequacy_study.h"

#include "core/json_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cmath>

namespace kivo::analysis {
namespace {

// The caller owns the directory, so it still exists when the error text is compared with its path.
Outcome<StudyResult> readWritten(const QJsonObject& summary, QTemporaryDir& dir) {
    // writeJsonObject returns an error text that is empty on success. EXPECT is used because
    // ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(io::writeJsonObject(QDir(dir.path()).filePath("summary.json"), summary).isEmpty());
    return AdequacyStudy::readSummary(dir.path());
}

TEST(StudySummaryReader, MissingSummaryReportsTheReadersText) {
    QTemporaryDir dir;
    const Outcome<StudyResult> read = AdequacyStudy::readSummary(dir.path());
    EXPECT_FALSE(read.ok());
    // The error of the JSON reader is passed on unchanged, so the expected text is fetched from
    // that reader and not spelled out.
    EXPECT_EQ(read.error, io::readJsonObject(QDir(dir.path()).filePath("summary.json")).error);
}

TEST(StudySummaryReader, OnlyThisKindAndSchemaAreRead) {
    struct Case {
        const char* name;
        QJsonObject summary;
        const char* schemaShown;
    };
    // A version that is missing or not a whole number is shown as 0, so 2.5 is not taken for 2.
    // The last case has the right version but another kind, and still gets the same message.
    const std::vector<Case> cases{
        {"older schema", {{"kind", "adequacyStudyResults"}, {"schemaVersion", 1}}, "1"},
        {"no schema", {{"kind", "adequacyStudyResults"}}, "0"},
        {"fractional schema", {{"kind", "adequacyStudyResults"}, {"schemaVersion", 2.5}}, "0"},
        {"other kind", {{"kind", "runManifest"}, {"schemaVersion", 2}}, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A '%' in the folder must reach the message unchanged.
        QTemporaryDir dir(QDir::tempPath() + "/kivo %2 %1-XXXXXX");
        const Outcome<StudyResult> read = readWritten(c.summary, dir);
        // Joined with + because chained arg() calls would take the percent signs of the path for
        // place markers.
        EXPECT_EQ(read.error,
                  QDir::toNativeSeparators(dir.path()) +
                      QStringLiteral(" was written by a different Kivo version (results schema ") +
                      QLatin1String(c.schemaShown) +
                      QStringLiteral("; this build reads 2). Re-run the study."));
    }
}

// One summary holds many wrong types at once; reading must succeed, and the valid values beside
// them, such as cancelled and the second target, must survive.
TEST(StudySummaryReader, MistypedContentTakesDefaults) {
    QTemporaryDir dir;
    const Outcome<StudyResult> read = readWritten(
        {{"kind", "adequacyStudyResults"},
         {"schemaVersion", 2},
         {"runId", 7},
         {"startedUtc", "yesterday"},
         {"confidence", "high"},
         {"cancelled", true},
         {"targets",
          QJsonArray{"not an object", QJsonObject{{"label", "Age 70"}, {"attainedAgeEnd", 70}}}},
         {"aggregates",
          QJsonArray{QJsonObject{{"spCode", QJsonValue::Null}},
                     QJsonObject{{"spCode", "1001"}, {"rows", 4.9}},
                     QJsonObject{{"spCode", 1001},
                                 {"targetProbability", QJsonArray{0.5, QJsonValue::Null, "x"}}}}},
         {"rows", QJsonArray{3}}},
        dir);
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    const StudyResult& result = *read.value;
    EXPECT_EQ(result.runId, QString());
    EXPECT_FALSE(result.startedUtc.isValid());
    EXPECT_FALSE(result.finishedUtc.isValid());
    EXPECT_EQ(result.confidence, 0.0);
    EXPECT_TRUE(result.cancelled);
    // The entry that is not an object becomes a default target and is not dropped. Probabilities
    // are matched to targets by index, so dropping it would shift those after it.
    ASSERT_EQ(result.targets.size(), 2);
    EXPECT_EQ(result.targets[0].label, QString());
    EXPECT_EQ(result.targets[0].attainedAgeEnd, 0);
    EXPECT_EQ(result.targets[0].policyYear, 0);
    EXPECT_EQ(result.targets[1].attainedAgeEnd, 70);
    ASSERT_EQ(result.aggregates.size(), 3);
    EXPECT_FALSE(result.aggregates[0].spCode.has_value());
    // The text "1001" is not taken as a code; only the number 1001 in the next aggregate is.
    EXPECT_FALSE(result.aggregates[1].spCode.has_value());
    // The row count 4.9 loses its fraction, unlike a row's spCode, where 10.5 falls back to 0.
    EXPECT_EQ(result.aggregates[1].rows, 4);
    EXPECT_EQ(result.aggregates[2].spCode, 1001);
    ASSERT_EQ(result.aggregates[2].targetProbability.size(), 3);
    EXPECT_EQ(result.aggregates[2].targetProbability[0], 0.5);
    // Both null and a text become NaN, so the list keeps its three entries.
    EXPECT_TRUE(std::isnan(result.aggregates[2].targetProbability[1]));
    EXPECT_TRUE(std::isnan(result.aggregates[2].targetProbability[2]));
    ASSERT_EQ(result.rows.size(), 1);
    EXPECT_EQ(result.rows[0].policyCount, 1.0);
}

TEST(StudyRowJson, RowFromJsonReadsEachKeyWithItsDefault) {
    const StudyRow empty = AdequacyStudy::rowFromJson({});
    // Policy count and experience multiplier default to 1, not 0, when their keys are missing.
    EXPECT_EQ(empty.policyCount, 1.0);
    EXPECT_EQ(empty.experienceMultiplier, 1.0);
    EXPECT_EQ(empty.spCode, 0);
    EXPECT_EQ(empty.peakLapseWindow, (std::pair<int, int>{0, 0}));

    const StudyRow row = AdequacyStudy::rowFromJson({
        {"solvedPremium", QJsonArray{12.5, QJsonValue::Null}},
        {"peakLapseWindow", QJsonArray{4}},
        {"spCode", 10.5},
        {"stresses", QJsonArray{"x1.1 all ages", 3}},
        {"fundBand", QJsonObject{{"p05", QJsonArray{1, 2}}, {"p95", QJsonArray{3, "x"}}}},
        {"inForceFraction", QJsonArray{1, true, 0.5}},
    });
    EXPECT_EQ(row.solvedPremium, (QList<std::optional<double>>{12.5, std::nullopt}));
    // The array had only one entry; the missing end of the window is 0.
    EXPECT_EQ(row.peakLapseWindow, (std::pair<int, int>{4, 0}));
    EXPECT_EQ(row.spCode, 0);
    EXPECT_EQ(row.stresses, (QStringList{"x1.1 all ages", ""}));
    EXPECT_EQ(row.fundBand.p05, (std::vector<double>{1, 2}));
    EXPECT_TRUE(row.fundBand.p25.empty());
    EXPECT_TRUE(row.fundBand.p50.empty());
    EXPECT_TRUE(row.fundBand.p75.empty());
    // In a series a wrong type becomes 0, here the "x" and in inForceFraction the true, whereas a
    // target probability would become NaN.
    EXPECT_EQ(row.fundBand.p95, (std::vector<double>{3, 0}));
    EXPECT_EQ(row.inForceFraction, (std::vector<double>{1, 0, 0.5}));
}

TEST(StudyRowJson, RowSurvivesTheRoundTripWithItsSeries) {
    // All 23 members are given values other than their defaults, so a key lost on the way changes
    // the second JSON object.
    StudyRow row;
    row.product = QStringLiteral("Term");
    row.policyId = QStringLiteral("P\u00E9,1");
    row.scenario = QStringLiteral("Base");
    row.stresses = {QStringLiteral("4% a year")};
    row.spCode = -3;
    row.issueAge = 41;
    row.yearsInForce = 2;
    row.faceAmount = 1e6;
    row.annualPremium = 1234.56;
    row.fundValue = 0.1;
    row.policyCount = 2.5;
    row.experienceMultiplier = 0.8;
    row.pricingDeviation = -0.1;
    row.trials = 1000;
    row.netLevelPremiumAt8 = 987.654321;
    row.inForceFraction = {1, 0.999, 0.5};
    row.targetProbability = {0.75, std::nan("")};
    row.solvedPremium = {std::nullopt, 12.34};
    row.probabilityBenefitPaid = 0.0123;
    row.earliestLapseYear = 2;
    row.peakLapseWindow = {2, 6};
    // Each percentile has its own value, and the margins are negative, so swapped percentiles or
    // swapped bands would show.
    row.fundBand = {{1}, {2}, {3}, {4}, {5}};
    row.marginBand = {{-1}, {-2}, {-3}, {-4}, {-5}};

    const QJsonObject object = AdequacyStudy::rowToJson(row, true);
    EXPECT_EQ(object.size(), 23);
    // Compared as JSON, where the NaN probability is null on both sides; the rows themselves could
    // not be equal.
    EXPECT_EQ(AdequacyStudy::rowToJson(AdequacyStudy::rowFromJson(object), true), object);
    const StudyRow back = AdequacyStudy::rowFromJson(object);
    EXPECT_EQ(back.fundBand, row.fundBand);
    EXPECT_EQ(back.inForceFraction, row.inForceFraction);
    EXPECT_TRUE(std::isnan(back.targetProbability[1]));

    // Without series the three per-year members are left out, 23 - 3 = 20 keys, and they read back
    // as empty.
    const QJsonObject bare = AdequacyStudy::rowToJson(row, false);
    EXPECT_EQ(bare.size(), 20);
    EXPECT_TRUE(AdequacyStudy::rowFromJson(bare).inForceFraction.empty());
}

} // namespace
} // namespace kivo::analysis
