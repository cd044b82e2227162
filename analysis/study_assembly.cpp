#include "analysis/adequacy_study.h"

#include "engine/percentile_band.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace kivo::analysis {

namespace {

// Checks that the sorted partials cover pairs [0, pairCount) exactly once; empty when they do.
QString coverageError(const QList<StudyPartial>& sorted, std::int64_t pairCount) {
    std::int64_t expected = 0;
    for (const StudyPartial& partial : sorted) {
        if (partial.first > expected)
            return QStringLiteral("Results for pairs %1\u2013%2 are missing.")
                .arg(expected)
                .arg(partial.first - 1);
        if (partial.first < expected)
            return QStringLiteral("Results for pair %1 were received twice.").arg(partial.first);
        if (partial.rows.size() != partial.end - partial.first)
            return QStringLiteral("Partial result %1\u2013%2 has %3 rows.")
                .arg(partial.first)
                .arg(partial.end - 1)
                .arg(partial.rows.size());
        expected = partial.end;
    }
    if (expected != pairCount)
        return QStringLiteral("Results for pairs %1\u2013%2 are missing.")
            .arg(expected)
            .arg(pairCount - 1);
    return {};
}

// A scenario listed twice takes the blocks of its later entry.
std::int64_t lastScenarioIndex(const StudyInputs& inputs, const QString& name) {
    for (qsizetype i = inputs.scenarios.size() - 1; i >= 0; --i) {
        if (inputs.scenarios[i].name == name)
            return i;
    }
    return 0;
}

void drawBands(const StudyInputs& inputs, const BatchSums& sums,
               QList<StudyAggregate>& aggregates) {
    // One selection's buffers serve the bands of every total and code.
    engine::BandSelection bands;
    // A scenario of one product code holds the same cells in its total and in its code, which
    // come one after the other: their bands are drawn once.
    const BatchSums::Block* drawn = nullptr;
    const StudyAggregate* drawnFor = nullptr;
    for (StudyAggregate& aggregate : aggregates) {
        const BatchSums::Key key{lastScenarioIndex(inputs, aggregate.scenario),
                                 aggregate.spCode.value_or(BatchSums::kTotalCode)};
        const auto found = sums.blocks.find(key);
        if (found == sums.blocks.end())
            continue;
        const BatchSums::Block& block = found->second;
        if (drawn != nullptr && *drawn == block) {
            aggregate.fundBand = drawnFor->fundBand;
            aggregate.marginBand = drawnFor->marginBand;
        } else {
            aggregate.fundBand = bands.percentiles(block.fund, block.trials, block.years,
                                                   BatchSums::kUnitsPerCurrency);
            aggregate.marginBand = bands.percentiles(block.margin, block.trials, block.years,
                                                     BatchSums::kUnitsPerCurrency);
        }
        drawn = &block;
        drawnFor = &aggregate;
    }
}

} // namespace

Outcome<StudyResult> AdequacyStudy::assemble(const StudyInputs& inputs,
                                             QList<StudyPartial> partials,
                                             const QDateTime& startedUtc) {
    StudyResult result;
    result.startedUtc = startedUtc;
    result.runId =
        inputs.runPlan + QLatin1Char('_') + startedUtc.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    result.targets = inputs.targets;
    result.confidence = inputs.confidence;
    result.solvedPremiums = inputs.solvePremiums;
    result.comorbidityLogSd = inputs.comorbidityLogSd;

    const bool cancelled =
        std::any_of(partials.cbegin(), partials.cend(),
                    [](const StudyPartial& partial) { return partial.cancelled; });
    if (cancelled) {
        result.cancelled = true;
        result.finishedUtc = QDateTime::currentDateTimeUtc();
        return Outcome<StudyResult>::success(std::move(result));
    }

    // Ties on the first pair go to the shorter range, so that an empty range never reads as a
    // repeat of the range that starts where it does, whatever order the partials came in.
    std::stable_sort(partials.begin(), partials.end(),
                     [](const StudyPartial& a, const StudyPartial& b) {
                         return a.first != b.first ? a.first < b.first : a.end < b.end;
                     });
    const QString gap = coverageError(partials, pairCount(inputs));
    if (!gap.isEmpty())
        return Outcome<StudyResult>::failure(gap);

    try {
        BatchSums sums;
        for (StudyPartial& partial : partials) {
            sums.add(std::move(partial.sums));
            for (StudyRow& row : partial.rows)
                result.rows.append(std::move(row));
        }
        result.aggregates = aggregate(result.rows, static_cast<int>(result.targets.size()));
        drawBands(inputs, sums, result.aggregates);
    } catch (const std::exception& error) {
        return Outcome<StudyResult>::failure(QString::fromUtf8(error.what()));
    }
    result.finishedUtc = QDateTime::currentDateTimeUtc();
    return Outcome<StudyResult>::success(std::move(result));
}

StudyResult AdequacyStudy::execute(const StudyInputs& inputs, const StudyProgress& progress) {
    const QDateTime started = QDateTime::currentDateTimeUtc();
    StudyPartial partial = executeRange(inputs, 0, pairCount(inputs), progress);
    QList<StudyPartial> partials; // a braced list would copy the partial's sums
    partials.append(std::move(partial));
    Outcome<StudyResult> outcome = assemble(inputs, std::move(partials), started);
    if (!outcome.ok())
        throw std::runtime_error(outcome.error.toStdString());
    return *std::move(outcome);
}

} // namespace kivo::analysis
