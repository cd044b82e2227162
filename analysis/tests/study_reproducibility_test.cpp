#include "analysis/adequacy_study.h"

#include "analysis/tests/support/fixture_project.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <algorithm>
#include <random>

namespace kivo::analysis {
namespace {

const QDateTime kStarted(QDate(2024, 5, 1), QTime(10, 11, 12), Qt::UTC);

QByteArray rowBytes(const QList<StudyRow>& rows) {
    QByteArray bytes;
    for (const StudyRow& row : rows)
        bytes += QJsonDocument(AdequacyStudy::rowToJson(row, true)).toJson(QJsonDocument::Compact) +
                 '\n';
    return bytes;
}

QByteArray aggregateBytes(const StudyResult& result) {
    StudyResult timeless = result;
    timeless.rows.clear();
    timeless.finishedUtc = {};
    return QJsonDocument(AdequacyStudy::toJson(timeless)).toJson(QJsonDocument::Compact);
}

// Cut points for a random split of [0, pairs) into contiguous ranges, some of them empty.
std::vector<std::int64_t> randomCuts(std::mt19937& random, std::int64_t pairs) {
    std::uniform_int_distribution<std::int64_t> cut(0, pairs);
    std::vector<std::int64_t> cuts{0, pairs};
    const int count = std::uniform_int_distribution<int>(1, 8)(random);
    for (int i = 0; i < count; ++i)
        cuts.push_back(cut(random));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// The same study gives the same rows and batch sums bit for bit whatever the number of threads
// and whatever split of its pairs, assembled in any order.
TEST(StudyReproducibility, FixtureStudyIsIdenticalAcrossThreadsAndSplits) {
    const Outcome<StudyInputs> resolved =
        resolveStudyInputs(test::fixtureProjectSource(), QStringLiteral("QuarterlyValuation"),
                           QStringLiteral("Standard"));
    ASSERT_TRUE(resolved.ok()) << resolved.error.toStdString();
    StudyInputs inputs = *resolved.value;
    const std::int64_t pairs = AdequacyStudy::pairCount(inputs);
    ASSERT_GT(pairs, 30);

    inputs.threads = 1;
    const StudyPartial reference = AdequacyStudy::executeRange(inputs, 0, pairs, {});
    const QByteArray referenceRows = rowBytes(reference.rows);
    const Outcome<StudyResult> referenceResult =
        AdequacyStudy::assemble(inputs, {reference}, kStarted);
    ASSERT_TRUE(referenceResult.ok());
    ASSERT_FALSE(reference.sums.blocks.empty());

    for (const int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        inputs.threads = threads;
        const StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, pairs, {});
        EXPECT_EQ(rowBytes(partial.rows), referenceRows);
        EXPECT_TRUE(partial.sums == reference.sums);
    }

    std::mt19937 random(20240501);
    for (int split = 0; split < 4; ++split) {
        SCOPED_TRACE(split);
        const std::vector<std::int64_t> cuts = randomCuts(random, pairs);
        QList<StudyPartial> partials;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            inputs.threads = std::uniform_int_distribution<int>(1, 4)(random);
            partials.append(AdequacyStudy::executeRange(inputs, cuts[i], cuts[i + 1], {}));
        }
        std::shuffle(partials.begin(), partials.end(), random);

        BatchSums summed;
        for (const StudyPartial& partial : partials)
            summed.add(partial.sums);
        EXPECT_TRUE(summed == reference.sums);

        const Outcome<StudyResult> assembled = AdequacyStudy::assemble(inputs, partials, kStarted);
        ASSERT_TRUE(assembled.ok()) << assembled.error.toStdString();
        EXPECT_EQ(rowBytes(assembled.value->rows), referenceRows);
        EXPECT_EQ(aggregateBytes(*assembled.value), aggregateBytes(*referenceResult.value));
    }
}

} // namespace
} // namespace kivo::analysis
