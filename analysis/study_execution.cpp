#include "analysis/adequacy_study.h"

#include "analysis/pair_evaluation.h"
#include "analysis/shared_batch_sums.h"
#include "analysis/worker_threads.h"
#include "engine/freed_memory.h"
#include "engine/solvency.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace kivo::analysis {

namespace {

// A pair under its batch key, which orders as (scenario, code).
using KeyedPair = std::pair<std::uint64_t, std::int64_t>;

// The pairs of [from, to) grouped by batch key (scenario, then product code, pairs of one key in
// study order), so that a worker seldom moves on to another key and drains its cells rarely.
std::vector<KeyedPair> pairsByKey(const StudyInputs& inputs, std::int64_t from, std::int64_t to) {
    const std::int64_t pointCount = inputs.points.size();
    // Keys and pairs are sorted together, which keeps study order within a key, since pairs are
    // distinct.
    std::vector<KeyedPair> keyed;
    keyed.reserve(static_cast<std::size_t>(to - from));
    for (std::int64_t pair = from; pair < to; ++pair) {
        const auto scenario = static_cast<std::uint64_t>(pair / pointCount);
        const auto code =
            static_cast<std::uint32_t>(inputs.points[pair % pointCount].modelPoint.spCode);
        keyed.emplace_back(scenario << 32 | (code ^ 0x80000000u), pair);
    }
    std::sort(keyed.begin(), keyed.end());
    return keyed;
}

// Slices start on whole blocks of the engine's lanes.
constexpr std::int64_t kSliceAlignment = 32;

// One piece of the range's work: pair `pair` whole (slices 1), or one of its slices of trials.
struct Piece {
    std::int64_t pair = 0;
    std::int32_t slice = 0;
    std::int32_t slices = 1;
};

std::int64_t trialsOf(const StudyInputs& inputs, std::int64_t pair) {
    return static_cast<std::int64_t>(
        inputs.scenarios[pair / inputs.points.size()].returns.trials);
}

// The pieces of `pairs` in the order workers take them. Pairs cut into slices come first, the
// most trials first, so that the long work is not left to the end, and in turns from their keys:
// every slice of a pair adds its trials straight to its key's cells, and two pairs of one key
// sliced at once would wait for each other's locks on the same trials. The pairs left whole
// follow in key order.
std::vector<Piece> piecesOf(const StudyInputs& inputs, const std::vector<KeyedPair>& pairs,
                            std::size_t workers) {
    std::int64_t trials = 0;
    for (const auto& [key, pair] : pairs)
        trials += trialsOf(inputs, pair);
    const std::int64_t most = pieceTrials(trials, workers);
    const auto slicesOf = [&](std::int64_t pair) {
        const std::int64_t pairTrials = trialsOf(inputs, pair);
        return static_cast<std::int32_t>(pairTrials <= most ? 1 : (pairTrials + most - 1) / most);
    };
    // Sliced pairs as (-trials, turn within their key, position), whole pairs by position.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::size_t>> sliced;
    std::vector<std::int64_t> whole;
    std::int64_t turn = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [key, pair] = pairs[i];
        if (slicesOf(pair) == 1) {
            whole.push_back(pair);
            continue;
        }
        const bool sameKey = !sliced.empty() && pairs[std::get<2>(sliced.back())].first == key;
        turn = sameKey ? turn + 1 : 0;
        sliced.emplace_back(-trialsOf(inputs, pair), turn, i);
    }
    std::sort(sliced.begin(), sliced.end());
    std::vector<Piece> pieces;
    pieces.reserve(pairs.size());
    for (const auto& [negativeTrials, keyTurn, position] : sliced) {
        const std::int64_t pair = pairs[position].second;
        const std::int32_t slices = slicesOf(pair);
        for (std::int32_t slice = 0; slice < slices; ++slice)
            pieces.push_back({pair, slice, slices});
    }
    for (const std::int64_t pair : whole)
        pieces.push_back({pair, 0, 1});
    return pieces;
}

// A worker's storage, on cache lines of its own.
struct alignas(64) WorkerSpace {
    PairWorkspace pair;
};

// A pair cut into slices while its pieces are in hand: its setup and solvency run, which the
// workers of its slices fill at once, then the run's counts, each of its bands and each target's
// premium search as tasks of their own.
struct SlicedPair {
    std::optional<PairSetup> setup; // set by the first of its slices to start
    engine::SolvencyResult result;
    std::optional<engine::SolvencySlices> slices;
    std::once_flag started;
    std::atomic<std::int32_t> slicesLeft{0};
    std::atomic<qsizetype> tasksLeft{0}; // of those that follow the slices
    std::atomic<std::int32_t> bandsLeft{2};
};

// A task that follows the slices of a pair: the run's lapse counts and benefit probability, which
// the premium searches need, one of its bands, or one target's premium search.
struct PairTask {
    enum class Kind { counts, fundBand, marginBand, target };
    SlicedPair* pair = nullptr;
    std::int64_t index = 0;
    Kind kind = Kind::counts;
    qsizetype target = 0;
};

// What the workers of one range share. Rows and workspaces are written without a lock: a pair's
// row belongs to the worker that finishes the pair, workspace i to worker i.
struct RangeRun {
    RangeRun(const StudyInputs& studyInputs, const StudyProgress& studyProgress, std::int64_t from,
             std::int64_t to, std::size_t workers)
        : inputs(studyInputs), progress(studyProgress), first(from), count(to - from),
          pairCount(AdequacyStudy::pairCount(studyInputs)), rows(static_cast<qsizetype>(count)),
          rowSlots(rows.data()), pieces(piecesOf(studyInputs, pairsByKey(studyInputs, from, to),
                                                 workers)),
          workspaces(workers), sums(workers) {
        for (const Piece& piece : pieces)
            openPairs += piece.slices > 1 && piece.slice == 0 ? 1 : 0;
        anySliced = openPairs > 0;
    }

    const StudyInputs& inputs;
    const StudyProgress& progress;
    const std::int64_t first;
    const std::int64_t count;
    const std::int64_t pairCount;
    // The rows in pair order, written through a pointer taken before any worker starts.
    QList<StudyRow> rows;
    StudyRow* const rowSlots;
    const std::vector<Piece> pieces;
    std::vector<WorkerSpace> workspaces;
    SharedBatchSums sums;
    // Fetched by every worker for every piece: on cache lines apart from each other and from
    // what the workers only read.
    alignas(64) std::atomic<std::int64_t> nextPiece{0};
    alignas(64) std::atomic<std::int64_t> done{0};
    alignas(64) std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    std::mutex progressMutex;
    // The sliced pairs in hand and the tasks that follow their slices.
    std::mutex slicedMutex;
    std::condition_variable tasksReady;
    std::map<std::int64_t, std::unique_ptr<SlicedPair>> sliced;
    std::deque<PairTask> tasks;
    std::int64_t openPairs = 0; // sliced pairs not yet finished
    bool anySliced = false;     // set once: without sliced pairs there are no tasks to look for
    // Solvency runs of finished sliced pairs, and paths of pairs whose bands are done, which the
    // next pairs take over instead of touching fresh pages.
    std::vector<engine::SolvencyResult> spareResults;

    bool cancelled() const { return progress.cancel != nullptr && progress.cancel->load(); }
    bool stopped() const { return cancelled() || failed.load(); }

    void keepFailure(std::exception_ptr error) {
        {
            const std::lock_guard lock(failureMutex);
            if (!failure) {
                failure = std::move(error);
                failed.store(true);
            }
        }
        tasksReady.notify_all();
    }

    void reportPair(const StudyRow& row) {
        const std::int64_t finished = done.fetch_add(1) + 1;
        if (!progress.onPair)
            return;
        const QString label = QStringLiteral("%1 \u00B7 %2").arg(row.policyId, row.scenario);
        const std::lock_guard lock(progressMutex);
        progress.onPair(finished, count, label);
    }

    SlicedPair& slicedPair(std::int64_t pair) {
        const std::lock_guard lock(slicedMutex);
        std::unique_ptr<SlicedPair>& held = sliced[pair];
        if (!held) {
            held = std::make_unique<SlicedPair>();
            // The one with the largest paths: first touching them is the longest wait.
            const auto spare = std::max_element(
                spareResults.begin(), spareResults.end(), [](const auto& a, const auto& b) {
                    return a.fundPaths.capacity() < b.fundPaths.capacity();
                });
            if (spare != spareResults.end()) {
                held->result = std::move(*spare);
                spareResults.erase(spare);
            }
        }
        return *held;
    }

    // Ahead of the queued tasks when `first`.
    void queue(const std::vector<PairTask>& added, bool first = false) {
        {
            const std::lock_guard lock(slicedMutex);
            tasks.insert(first ? tasks.begin() : tasks.end(), added.begin(), added.end());
        }
        tasksReady.notify_all();
    }

    // The next task, waiting while none is queued but sliced pairs are still open; empty when
    // there will be none (or the range stops).
    std::optional<PairTask> nextTask(bool wait) {
        std::unique_lock lock(slicedMutex);
        while (tasks.empty()) {
            if (!wait || openPairs == 0 || stopped())
                return std::nullopt;
            // Cancelling notifies nobody: look again now and then.
            tasksReady.wait_for(lock, std::chrono::milliseconds(10));
        }
        const PairTask task = tasks.front();
        tasks.pop_front();
        return task;
    }

    void runSlice(const Piece& piece, std::size_t worker) {
        PairWorkspace& workspace = workspaces[worker].pair;
        SlicedPair& pair = slicedPair(piece.pair);
        std::call_once(pair.started, [&] {
            const PairSetup& setup = pair.setup.emplace(setUpPair(inputs, piece.pair, pairCount));
            pair.slices.emplace(setup.charges, setup.experience, setup.scenario->returns,
                                setup.terms, setup.comorbidity, setup.bands, setup.bands,
                                pair.result);
            pair.slicesLeft.store(piece.slices);
        });
        const std::int64_t trials = trialsOf(inputs, piece.pair);
        const std::int64_t sliceTrials =
            ((trials + piece.slices - 1) / piece.slices + kSliceAlignment - 1) / kSliceAlignment *
            kSliceAlignment;
        const std::int64_t from = std::min(trials, piece.slice * sliceTrials);
        const std::int64_t to = std::min(trials, from + sliceTrials);
        PairCells& cells = sums.cellsOf(worker);
        preparePairCells(*pair.setup, workspace);
        pair.slices->project(static_cast<std::size_t>(from), static_cast<std::size_t>(to),
                             pairCellsSink(workspace, &cells));
        cells.finish();
        if (pair.slicesLeft.fetch_sub(1) != 1)
            return;
        // The bands are selections over every trial, each as long as the counts or longer: each
        // one on a thread of its own, so that the pair's end waits for no single long task.
        std::vector<PairTask> completion{{&pair, piece.pair, PairTask::Kind::counts}};
        if (pair.setup->bands) {
            completion.push_back({&pair, piece.pair, PairTask::Kind::fundBand});
            completion.push_back({&pair, piece.pair, PairTask::Kind::marginBand});
        }
        pair.tasksLeft.store(static_cast<qsizetype>(completion.size()));
        queue(completion);
    }

    void runTask(const PairTask& task, std::size_t worker) {
        PairWorkspace& workspace = workspaces[worker].pair;
        SlicedPair& pair = *task.pair;
        StudyRow& row = pair.setup->row;
        const qsizetype targets = inputs.targets.size();
        switch (task.kind) {
        case PairTask::Kind::counts: {
            pair.slices->completeCounts();
            row.targetProbability.resize(targets);
            row.solvedPremium.resize(targets);
            std::vector<PairTask> searches;
            for (qsizetype target = 0; target < targets; ++target)
                searches.push_back({&pair, task.index, PairTask::Kind::target, target});
            // Counted before this task ends, so that the pair cannot finish without them; the
            // searches are the longest tasks and go first.
            pair.tasksLeft.fetch_add(targets);
            if (targets > 0)
                queue(searches, true);
            break;
        }
        case PairTask::Kind::fundBand:
        case PairTask::Kind::marginBand:
            pair.slices->completeBand(task.kind == PairTask::Kind::fundBand
                                          ? engine::SolvencySlices::PathBand::fund
                                          : engine::SolvencySlices::PathBand::margin,
                                      workspace.bands);
            if (pair.bandsLeft.fetch_sub(1) == 1)
                releasePaths(pair.result);
            break;
        case PairTask::Kind::target: {
            const TargetResult found =
                evaluateTarget(inputs, *pair.setup, pair.result, task.target, workspace);
            row.targetProbability.data()[task.target] = found.probability;
            row.solvedPremium.data()[task.target] = found.premium;
            break;
        }
        }
        if (pair.tasksLeft.fetch_sub(1) != 1)
            return;
        takeSolvency(pair.result, row);
        finishSlicedPair(task.index);
    }

    // Nothing reads a sliced pair's paths once its bands are done, while its premium searches
    // may go on for long: the next pairs take them over meanwhile.
    void releasePaths(engine::SolvencyResult& result) {
        engine::SolvencyResult spare;
        spare.fundPaths = std::move(result.fundPaths);
        spare.marginPaths = std::move(result.marginPaths);
        const std::lock_guard lock(slicedMutex);
        spareResults.push_back(std::move(spare));
    }

    void finishSlicedPair(std::int64_t index) {
        std::unique_ptr<SlicedPair> pair;
        {
            const std::lock_guard lock(slicedMutex);
            const auto found = sliced.find(index);
            pair = std::move(found->second);
            sliced.erase(found);
            spareResults.push_back(std::move(pair->result));
            --openPairs;
        }
        tasksReady.notify_all();
        StudyRow& row = rowSlots[index - first];
        row = std::move(pair->setup->row);
        reportPair(row);
    }

    void work(std::size_t worker) {
        PairWorkspace& workspace = workspaces[worker].pair;
        try {
            while (!stopped()) {
                // Tasks that finish pairs first: they free what the pairs hold.
                if (anySliced) {
                    if (const std::optional<PairTask> task = nextTask(false)) {
                        runTask(*task, worker);
                        continue;
                    }
                }
                const std::int64_t next = nextPiece.fetch_add(1);
                if (next >= static_cast<std::int64_t>(pieces.size())) {
                    const std::optional<PairTask> task = nextTask(true);
                    if (!task)
                        break;
                    runTask(*task, worker);
                    continue;
                }
                const Piece& piece = pieces[static_cast<std::size_t>(next)];
                if (piece.slices > 1) {
                    runSlice(piece, worker);
                    continue;
                }
                StudyRow& row = rowSlots[piece.pair - first];
                row = evaluatePair(inputs, piece.pair, pairCount, workspace, &sums.cellsOf(worker));
                reportPair(row);
            }
            sums.drain(worker);
        } catch (...) {
            keepFailure(std::current_exception());
        }
    }
};

} // namespace

std::int64_t AdequacyStudy::pairCount(const StudyInputs& inputs) {
    return static_cast<std::int64_t>(inputs.points.size()) * inputs.scenarios.size();
}

namespace {

StudyPartial computeRange(const StudyInputs& inputs, std::int64_t first, std::int64_t end,
                          const StudyProgress& progress) {
    const std::int64_t total = AdequacyStudy::pairCount(inputs);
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
    // The totals add every cell of the range once more: on the range's threads, not one.
    partial.sums.addCodesToTotals([workers](const std::function<void()>& work) {
        runOnWorkers(workers, [&work](std::size_t) { work(); });
    });
    partial.rows = std::move(run.rows);
    return partial;
}

} // namespace

StudyPartial AdequacyStudy::executeRange(const StudyInputs& inputs, std::int64_t first,
                                         std::int64_t end, const StudyProgress& progress) {
    StudyPartial partial = computeRange(inputs, first, end, progress);
    // What the range's threads freed stays in their allocator arenas, where what comes next (the
    // chunk files, the assembly, the sending) on another thread cannot take it.
    engine::returnFreedMemory();
    return partial;
}

} // namespace kivo::analysis
