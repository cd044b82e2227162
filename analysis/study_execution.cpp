#include "analysis/adequacy_study.h"

#include "analysis/pair_evaluation.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kivo::analysis {

namespace {

// A worker keeps the blocks of at most this many keys; past that it folds all but that of its
// latest pair into the run's sums, so its memory does not grow with the number of product codes.
// Integer sums are exact, so when a block is added does not change it.
constexpr std::size_t kKeysPerWorker = 4;

// What the workers of one range share. Row slots and per-worker sums are written without a
// lock: slot k belongs to the worker that fetched k, sums i to worker i.
struct RangeRun {
    RangeRun(const StudyInputs& studyInputs, const StudyProgress& studyProgress, std::int64_t from,
             std::int64_t to, std::size_t workers)
        : inputs(studyInputs), progress(studyProgress), first(from), count(to - from),
          pairCount(AdequacyStudy::pairCount(studyInputs)), rows(static_cast<qsizetype>(count)),
          rowSlots(rows.data()), workerSums(workers), workspaces(workers) {}

    const StudyInputs& inputs;
    const StudyProgress& progress;
    const std::int64_t first;
    const std::int64_t count;
    const std::int64_t pairCount;
    // The rows in pair order, written through a pointer taken before any worker starts.
    QList<StudyRow> rows;
    StudyRow* const rowSlots;
    std::vector<BatchSums> workerSums;
    std::vector<PairWorkspace> workspaces;
    BatchSums foldedSums;
    std::mutex foldMutex;
    std::atomic<std::int64_t> nextSlot{0};
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> failed{false};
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

    void foldOlderBlocks(BatchSums& sums, const BatchSums::Key& latest) {
        if (sums.blocks.size() <= kKeysPerWorker)
            return;
        BatchSums older;
        for (auto it = sums.blocks.begin(); it != sums.blocks.end();) {
            if (it->first == latest)
                ++it;
            else
                older.blocks.insert(sums.blocks.extract(it++));
        }
        const std::lock_guard lock(foldMutex);
        foldedSums.add(std::move(older));
    }

    void work(std::size_t worker) {
        while (!cancelled() && !failed.load()) {
            const std::int64_t slot = nextSlot.fetch_add(1);
            if (slot >= count)
                return;
            try {
                StudyRow& row = rowSlots[slot];
                row = evaluatePair(inputs, first + slot, pairCount, workerSums[worker],
                                   workspaces[worker]);
                foldOlderBlocks(workerSums[worker], pairKey(inputs, first + slot));
                reportPair(row);
            } catch (...) {
                keepFailure(std::current_exception());
                return;
            }
        }
    }
};

// A setting of 0 leaves the count to the machine; a negative one runs a single worker.
std::size_t workerCount(int threads, std::int64_t pairs) {
    const std::int64_t wanted =
        threads == 0 ? static_cast<std::int64_t>(std::thread::hardware_concurrency()) : threads;
    return static_cast<std::size_t>(
        std::max<std::int64_t>(1, std::min(wanted, std::max<std::int64_t>(1, pairs))));
}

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
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers - 1);
        for (std::size_t worker = 1; worker < workers; ++worker)
            threads.emplace_back([&run, worker] { run.work(worker); });
        run.work(0);
        // Joining last first, as the vector's destruction does; workers ignore stop requests.
        while (!threads.empty())
            threads.pop_back();
    }
    if (run.failure)
        std::rethrow_exception(run.failure);

    StudyPartial partial;
    partial.first = from;
    partial.end = to;
    partial.cancelled = run.cancelled();
    if (partial.cancelled)
        return partial;
    partial.sums = std::move(run.foldedSums);
    for (BatchSums& sums : run.workerSums)
        partial.sums.add(std::move(sums));
    partial.sums.addCodesToTotals();
    partial.rows = std::move(run.rows);
    return partial;
}

} // namespace kivo::analysis
