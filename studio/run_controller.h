#pragma once

#include "grid/run/machine_status.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace kivo::studio {

// Runs at most one study at a time for the main window: one task on the global thread pool
// resolves the inputs, computes the study, writes the results folder, moves the run's chunk
// files into it and publishes the results. Phase, progress and grid-machine status come back to
// the GUI thread while the task runs; the end comes as `finished` or `failed`.
//
// Every member function is called on the GUI thread. The only state shared with a running task
// is its cancel flag, held by both through a shared pointer; what the task posts after the
// controller is gone is dropped.
class RunController : public QObject {
    Q_OBJECT

public:
    // The value of one run task.
    struct Outcome {
        QString resultsFolder;  // absolute; empty when none was written
        QString error;          // non-empty when the run failed; then nothing else counts
        QString warning;        // problems after the results folder was written, one per line
        QStringList log;        // the publishing step's log lines, in order
        bool cancelled = false; // the computation was cancelled; no results folder was written
    };

    // Logged at the end of a run whose cancel came after its last pair was computed.
    static constexpr const char* kLateCancelText =
        "Cancel came too late to stop the run: every pair had been computed, and writing and "
        "publishing the results are not interrupted.";

    explicit RunController(QObject* parent = nullptr);
    // Raises the cancel flag and waits for a running task; emits nothing.
    ~RunController() override;

    // `projectRoot` is absolute, the other two are object names. Returns false, doing nothing,
    // while a run is going.
    bool start(const QString& projectRoot, const QString& runPlan, const QString& runConfig);
    // Stops the computation of the current run before its next pair; writing and publishing
    // are not interrupted. Does nothing before the first run.
    void cancel();
    // Blocks until the current task has ended; `onDone` still runs later from the event loop.
    void waitForFinished();
    bool isRunning() const { return running_; }

    // Reports the end of the task; connected to the watcher, called by nothing else.
    void onDone();

signals:
    void started(const QString& runPlan, const QString& runConfig);
    void phaseChanged(const QString& phase);
    // Pairs done of the pairs being computed, and the pair in hand.
    void progress(qint64 done, qint64 total, const QString& activity);
    void machinesChanged(const QList<kivo::grid::MachineStatus>& machines);
    void finished(const QString& resultsFolder, bool cancelled, const QString& warning);
    void failed(const QString& error);

private:
    QFutureWatcher<Outcome> watcher_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    bool running_ = false;
};

} // namespace kivo::studio
