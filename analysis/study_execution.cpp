#include "analysis/adequacy_study.h"

#include "analysis/pair_evaluation.h"
#include "analysis/shared_batch_sums.h"
#include "analysis/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace kivo::analysis {

namespace {

// The pairs of [from, to) in the order workers take them: grouped by batch key (scenario, then
// product code, pairs of one key in study order), so that a worker seldom moves on to another
// key and drains its cells rarely.
std::vector<std::int64_t> pairsByKey(const StudyInputs& inputs, std::int64_t from,
                                     std::int64_t to) {
    const std::int64_t pointCount = inputs.points.size();
    // Each pair under a key that orders as (scenario, code); keys and pairs are sorted together,
    // which keeps study order within a key, since pairs are distinct.
    std::vector<std::pair<std::uint64_t, std::int64_t>> keyed;
    keyed.reserve(static_cast<std::size_t>(to - from));
    for (std::int64_t pair = from; pair < to; ++pair) {
        const auto scenario = static_cast<std::uint64_t>(pair / pointCount);
        const auto code =
            static_cast<std::uint32_t>(inputs.points[pair % pointCount].modelPoint.spCode);
        keyed.emplace_back(scenario << 32 | (code ^ 0x80000000u), pair);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::int64_t> pairs;
    pairs.reserve(keyed.size());
    for (const auto& [key, pair] : keyed)
        pairs.push_back(pair);
    return pairs;
}

// A worker's storage, on cache lines of its own.
struct alignas(64) WorkerSpace {
    PairWorkspace pair;
};

// What the workers of one range share. Rows and workspaces are written without a lock: a pair's
// row belongs to the worker that fetched the pair, workspace i to worker i.
struct RangeRun {
    RangeRun(const StudyInputs& studyInputs, const StudyProgress& studyProgress, std::int64_t from,
             std::int64_t to, std::size_t workers)
        : inputs(studyInputs), progress(studyProgress), first(from), count(to - from),
          pairCount(AdequacyStudy::pairCount(studyInputs)), rows(static_cast<qsizetype>(count)),
          rowSlots(rows.data()), order(pairsByKey(studyInputs, from, to)), workspaces(workers),
          sums(workers) {}

    const StudyInputs& inputs;
    const StudyProgress& progress;
    const std::int64_t first;
    const std::int64_t count;
    const std::int64_t pairCount;
    // The rows in pair order, written through a pointer taken before any worker starts.
    QList<StudyRow> rows;
    StudyRow* const rowSlots;
    const std::vector<std::int64_t> order;
    std::vector<WorkerSpace> workspaces;
    SharedBatchSums sums;
    // Fetched by every worker for every pair: on cache lines apart from each other and from
    // what the workers only read.
    alignas(64) std::atomic<std::int64_t> nextSlot{0};
    alignas(64) std::atomic<std::int64_t> done{0};
    alignas(64) std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    std::mutex progressMutex;

    bool cancelled() const { return progress.cancel != nullptr && progress.cancel->load(); }

    void keepFailure(std::exception_ptr error) {
        const std::lock_guard lock(failureMutex);
        if (!failure) {
            failure = std::move(error);
            failed.store(true);
        }
    }

    void reportPair(const StudyRow& row) {
        const std::int64_t finished = done.fetch_add(1) + 1;
        if (!progress.onPair)
            return;
        const QString label = QStringLiteral("%1 \u00B7 %2").arg(row.policyId, row.scenario);
        const std::lock_guard lock(progressMutex);
        progress.onPair(finished, count, label);
    }

    void work(std::size_t worker) {
        PairWorkspace& workspace = workspaces[worker].pair;
        try {
            while (!cancelled() && !failed.load()) {
                const std::int64_t next = nextSlot.fetch_add(1);
                if (next >= count) {
                    sums.drain(worker);
                    return;
                }
                const std::int64_t pair = order[static_cast<std::size_t>(next)];
                StudyRow& row = rowSlots[pair - first];
                row = evaluatePair(inputs, pair, pairCount, workspace, &sums.cellsOf(worker));
                reportPair(row);
            }
        } catch (...) {
            keepFailure(std::current_exception());
        }
    }
};

} // namespace

std::int64_t AdequacyStudy::pairCount(const StudyInputs& inputs) {
    return static_cast<std::int64_t>(inputs.points.size()) * inputs.scenarios.size();
}

StudyPartial AdequacyStudy::executeRange(const StudyInputs& inputs, std::int64_t first,
                                         std::int64_t end, const StudyProgress& progress) {
    const std::int64_t total = pairCount(inputs);
    const std::int64_t from = std::clamp<std::int64_t>(first, 0, total);
    const std::int64_t to = std::clamp<std::int64_t>(end, from, total);

    const std::size_t workers = workerCount(inputs.threads, to - from);
    RangeRun run(inputs, progress, from, to, workers);
    runOnWorkers(workers, [&run](std::size_t worker) { run.work(worker); });
    if (run.failure)
        std::rethrow_exception(run.failure);

    StudyPartial partial;
    partial.first = from;
    partial.end = to;
    partial.cancelled = run.cancelled();
    if (partial.cancelled)
        return partial;
    partial.sums = run.sums.take();
    partial.sums.addCodesToTotals();
    partial.rows = std::move(run.rows);
    return partial;
}

} // namespace kivo::analysis
