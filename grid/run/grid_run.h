#pragma once

// The state of one call of runOnGrid: the queue of pair ranges, the links to the machines, the
// accepted partials and the run's end. It lives on the stack of that call, its links on the
// heap; everything runs on the calling thread, without locks.

#include "analysis/study_inputs.h"
#include "analysis/study_partial.h"
#include "analysis/study_progress.h"
#include "grid/run/grid_run_options.h"
#include "grid/run/ordered_sums.h"
#include "grid/worker/bundle_file.h"

#include <QCborMap>
#include <QEventLoop>
#include <QObject>
#include <QStringList>

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace kivo::grid {

class Link;

// Pairs [first, end).
struct PairRange {
    qint64 first = 0;
    qint64 end = 0;
};

class GridRun : public QObject {
public:
    GridRun(const analysis::StudyInputs& inputs, const GridRunOptions& options,
            const analysis::StudyProgress& progress);
    ~GridRun() override;

    const analysis::StudyInputs& inputs;
    const GridRunOptions& options;
    const analysis::StudyProgress& progress;
    QList<BundleFile> bundle; // the job's input files
    QString jobId;
    qint64 totalPairs = 0;
    qint64 donePairs = 0;                     // pairs of the accepted results
    qint64 lastTaskId = 0;                    // the first task gets 1; never reused
    std::deque<PairRange> queue;              // handed out from the front, handed back to the front
    std::vector<std::unique_ptr<Link>> links; // in the order of the options' machines
    QList<analysis::StudyPartial> partials;   // in the order they were accepted, without sums
    OrderedSums sums;                         // of the accepted partials
    std::map<qint64, Link*> senders;          // the link of each accepted range, by first pair
    QStringList failures; // "machine: message" per failed link, in the order of failure
    QString error;        // the first run-level failure
    bool finished = false;
    bool cancelled = false;
    Link* intake = nullptr; // the link reading a large result; not owned
    QEventLoop loop;

    // Fills the queue with ranges of `pairsPerTask`, or about eight per machine when it is 0 or
    // less.
    void fillQueue();

    // Hands the failed link's range back, redispatches, and fails the run once no link is left.
    void linkFailed(Link& link, const QString& message);
    // The next range to a ready idle link, or marks it "Idle" when none is left.
    void dispatch(Link& link);
    // Keeps the first run-level failure and ends the run.
    void fail(const QString& message);
    // Ends the run once: "cancel" to every busy worker when cancelled, the final states, and
    // the last machine report.
    void finish(bool cancelled);
    // One tick of the watchdog over every link that has not failed.
    void watch();
    // Starts every link's clocks of silence and of progress again, after this thread was held
    // up (adding up a large result) and read nothing meanwhile: that time was no worker's
    // silence.
    void restartClocks();

    // Counts an accepted partial of the link's task, writing its chunk files when the run keeps
    // them, and adds its sums (its own, or `received` when they were left in the result's bytes)
    // once the link has its next task; ends the run with the last pair.
    void taskDone(Link& link, analysis::StudyPartial partial, ReceivedSums received);
    // Takes back an accepted range whose sums cannot be added to the others': it goes to another
    // machine, and the link that returned it fails. A total that took part of it before adding
    // failed ends the run.
    void refuseSums(const RefusedSums& refused);
    // Whether the link may read now. Large results are read one at a time, each added before the
    // next is read, and one at most left waiting in memory for the ranges before it (a run that
    // keeps chunk files leaves none there: they wait in their files): a link whose next frame is
    // another large result waits, leaving it in the network and its worker.
    bool mayTakeIn(Link& link);
    // Whether the link's result, once read, may be held: it is added at once, or none waits in
    // memory yet, or the range the waiting ones need is out on no link and this one must be freed
    // for it.
    bool mayHold(const Link& link) const;
    // Called once the link has handled what it read: unless another link is reading a large
    // result, the links that wait try again.
    void tookIn(Link& link);
    void wakeWaiting();
    void reportProgress();
    void reportMachines();

    // Whether accepted results are kept as chunk files.
    bool keepsChunks() const;
    // The job message for a link; chunk results only from a worker that can write them.
    QCborMap jobMessage(bool parquet) const;
};

} // namespace kivo::grid
