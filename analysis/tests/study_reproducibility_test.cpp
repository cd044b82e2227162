#include "analysis/adequacy_study.h"

#include "analysis/tests/support/fixture_project.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QtEndian>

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

void appendWord(QByteArray& bytes, std::int64_t value) {
    char word[8];
    qToLittleEndian(value, word);
    bytes.append(word, sizeof word);
}

// Every block's key, shape and cells as little-endian 64-bit words, in key order.
QByteArray sumsBytes(const BatchSums& sums) {
    QByteArray bytes;
    for (const auto& [key, block] : sums.blocks) {
        for (const std::int64_t word :
             {key.scenario, std::int64_t{key.spCode}, static_cast<std::int64_t>(block.trials),
              static_cast<std::int64_t>(block.years)})
            appendWord(bytes, word);
        for (const std::vector<std::int64_t>* cells : {&block.fund, &block.margin}) {
            for (const std::int64_t cell : *cells)
                appendWord(bytes, cell);
        }
    }
    return bytes;
}

StudyInputs fixtureStudyInputs() {
    const Outcome<StudyInputs> resolved =
        resolveStudyInputs(test::fixtureProjectSource(), QStringLiteral("QuarterlyValuation"),
                           QStringLiteral("Standard"));
    if (!resolved.ok())
        ADD_FAILURE() << resolved.error.toStdString();
    return resolved.ok() ? *resolved.value : StudyInputs{};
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
    StudyInputs inputs = fixtureStudyInputs();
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

// Returns repeated `copies` times over, trial after trial: a set of many trials whose copies
// still differ in their comorbidity draws, which follow the trial number.
engine::ScenarioSet repeatedTrials(const engine::ScenarioSet& returns, std::size_t copies) {
    engine::ScenarioSet repeated(returns.trials * copies, returns.years);
    for (std::size_t copy = 0; copy < copies; ++copy)
        std::copy(returns.returns.begin(), returns.returns.end(),
                  repeated.returns.begin() +
                      static_cast<std::ptrdiff_t>(copy * returns.returns.size()));
    return repeated;
}

// A few pairs of many trials are cut into slices of trials on several threads (their premium
// searches, bands and benefit sums then run as tasks of their own); rows and sums keep every bit
// of the pairs computed whole on one thread, whatever the number of slices.
TEST(StudyReproducibility, FewPairsOfManyTrialsAreIdenticalWhenCutIntoSlices) {
    StudyInputs inputs = fixtureStudyInputs();
    inputs.points = inputs.points.mid(0, 3);
    for (ResolvedScenario& scenario : inputs.scenarios)
        scenario.returns = repeatedTrials(scenario.returns, 100);
    const std::int64_t pairs = AdequacyStudy::pairCount(inputs);
    ASSERT_TRUE(std::any_of(
        inputs.scenarios.cbegin(), inputs.scenarios.cend(),
        [](const ResolvedScenario& scenario) { return scenario.returns.trials >= 20000; }));

    inputs.threads = 1;
    const StudyPartial reference = AdequacyStudy::executeRange(inputs, 0, pairs, {});
    const QByteArray referenceRows = rowBytes(reference.rows);
    for (const int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        inputs.threads = threads;
        const StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, pairs, {});
        EXPECT_EQ(rowBytes(partial.rows), referenceRows);
        EXPECT_TRUE(partial.sums == reference.sums);
    }
}

// The fixture study's rows (with their series and bands) and batch sums, pinned by digest. The
// test runs a second time with glibc's processor-specific maths routines masked: the engine's
// own exp, log, log1p, expm1 and pow must give these bits on every processor.
TEST(StudyReproducibility, FixtureStudyDigestIsTheSameOnEveryProcessor) {
    StudyInputs inputs = fixtureStudyInputs();
    inputs.threads = 3;
    const StudyPartial partial =
        AdequacyStudy::executeRange(inputs, 0, AdequacyStudy::pairCount(inputs), {});
    ASSERT_FALSE(partial.rows.isEmpty());

    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(rowBytes(partial.rows));
    digest.addData(sumsBytes(partial.sums));
    EXPECT_EQ(digest.result().toHex().toStdString(),
              "ff0f461729714d403b56fe9190cdf552f846ae4efb9c2276a53316e2c3439e76");
}

} // namespace
} // namespace kivo::analysis
