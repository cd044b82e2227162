#include "analysis/adequacy_study.h"

#include "analysis/study_aggregation.h"
#include "analysis/worker_threads.h"
#include "engine/percentile_band.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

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

// The fund and margin bands of every block of a study's sums: bands[2 * slot] and
// bands[2 * slot + 1] for the slot of the block's key.
struct BlockBands {
    std::map<BatchSums::Key, std::size_t> slotOf;
    std::vector<engine::Band> bands;
};

// Runs sideTask(0) to sideTask(sideTasks - 1) and draws the bands of every block of `sums`, each
// band a task of its own after the side tasks, on the workers that `threads` allows, each worker
// with its own selection. A block equal to the one before it (a scenario's total and its only
// product code) takes that one's bands. Throws what the first failing task threw, in task order.
BlockBands drawBands(const BatchSums& sums, int threads, std::size_t sideTasks,
                     const std::function<void(std::size_t)>& sideTask) {
    BlockBands drawn;
    std::vector<const BatchSums::Block*> blocks;
    for (const auto& [key, block] : sums.blocks) {
        if (blocks.empty() || !(*blocks.back() == block))
            blocks.push_back(&block);
        drawn.slotOf.emplace(key, blocks.size() - 1);
    }
    drawn.bands.resize(2 * blocks.size());
    const std::size_t tasks = sideTasks + drawn.bands.size();
    std::vector<std::exception_ptr> failures(tasks);
    std::atomic<std::size_t> next{0};
    const auto work = [&](std::size_t) {
        engine::BandSelection selection;
        for (std::size_t task = next.fetch_add(1); task < tasks; task = next.fetch_add(1)) {
            try {
                if (task < sideTasks) {
                    sideTask(task);
                    continue;
                }
                const std::size_t band = task - sideTasks;
                const BatchSums::Block& block = *blocks[band / 2];
                drawn.bands[band] =
                    selection.percentiles(band % 2 == 0 ? block.fund : block.margin, block.trials,
                                          block.years, BatchSums::kUnitsPerCurrency);
            } catch (...) {
                failures[task] = std::current_exception();
            }
        }
    };
    runOnWorkers(workerCount(threads, static_cast<std::int64_t>(tasks)), work);
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    return drawn;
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
        // The first partial's rows are taken whole, and there is room for the others' at once:
        // growing the list row by row would move every row again at each growth.
        for (StudyPartial& partial : partials) {
            sums.add(std::move(partial.sums));
            if (result.rows.isEmpty()) {
                result.rows = std::move(partial.rows);
                result.rows.reserve(static_cast<qsizetype>(pairCount(inputs)));
                continue;
            }
            for (StudyRow& row : partial.rows)
                result.rows.append(std::move(row));
        }
        // The scenarios' rows are aggregated at once, and alongside the bands of the batch sums.
        const std::vector<std::vector<qsizetype>> scenarioRows = rowsByScenario(result.rows);
        std::vector<QList<StudyAggregate>> scenarioAggregates(scenarioRows.size());
        const int targets = static_cast<int>(result.targets.size());
        const BlockBands drawn =
            drawBands(sums, inputs.threads, scenarioRows.size(), [&](std::size_t scenario) {
                scenarioAggregates[scenario] =
                    aggregateScenario(result.rows, scenarioRows[scenario], targets);
            });
        for (QList<StudyAggregate>& aggregates : scenarioAggregates)
            result.aggregates.append(std::move(aggregates));
        for (StudyAggregate& aggregate : result.aggregates) {
            const auto found =
                drawn.slotOf.find({lastScenarioIndex(inputs, aggregate.scenario),
                                   aggregate.spCode.value_or(BatchSums::kTotalCode)});
            if (found == drawn.slotOf.end())
                continue;
            aggregate.fundBand = drawn.bands[2 * found->second];
            aggregate.marginBand = drawn.bands[2 * found->second + 1];
        }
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
