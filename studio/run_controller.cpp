/*
 * Starts one study task on a pool thread and turns its end into a closing signal. A start hands
 * the task its request, a fresh cancel flag and posts aimed at this controller; the watcher later
 * calls `onDone`, which logs the outcome and emits `failed` or `finished`. `running_` falls only
 * in `onDone`, so a start made after the task has ended but before that call is still refused.
 */
#include "studio/run_controller.h"

#include "studio/log_categories.h"
#include "studio/run_posts.h"
#include "studio/study_run_task.h"

#include <QtConcurrent/QtConcurrentRun>

namespace kivo::studio {

RunController::RunController(QObject* parent) : QObject(parent) {
    qRegisterMetaType<QList<grid::MachineStatus>>();
    connect(&watcher_, &QFutureWatcherBase::finished, this, &RunController::onDone);
}

RunController::~RunController() {
    watcher_.disconnect(this);
    cancel();
    watcher_.waitForFinished();
}

bool RunController::start(const QString& projectRoot, const QString& runPlan,
                          const QString& runConfig) {
    if (running_)
        return false;
    running_ = true;
    // Each run gets its own flag before `started` goes out: a slot that cancels at once reaches
    // this run, and a cancel raised in an earlier run does not.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    emit started(runPlan, runConfig);
    qCInfo(logRun).noquote() << "Run started:" << runPlan << "with" << runConfig;

    const StudyRunRequest request{projectRoot, runPlan, runConfig, cancel_};
    watcher_.setFuture(QtConcurrent::run(runStudy, request, RunPosts::to(this)));
    return true;
}

void RunController::cancel() {
    if (cancel_)
        cancel_->store(true);
}

void RunController::waitForFinished() {
    watcher_.waitForFinished();
}

void RunController::onDone() {
    // Cleared before the closing signals, so a slot of `failed` or `finished` can already start
    // the next run.
    running_ = false;
    const Outcome outcome = watcher_.result();
    if (!outcome.error.isEmpty()) {
        qCWarning(logRun).noquote() << "Run failed:" << outcome.error;
        emit failed(outcome.error);
        return;
    }
    // A cancel raised once every pair was computed stopped nothing; it is answered here.
    if (!outcome.cancelled && cancel_->load())
        qCInfo(logRun).noquote() << kLateCancelText;
    if (outcome.cancelled)
        qCInfo(logRun).noquote() << "Run cancelled";
    else
        qCInfo(logRun).noquote() << "Run finished:" << outcome.resultsFolder;
    for (const QString& line : outcome.log)
        qCInfo(logRun).noquote() << line;
    if (!outcome.warning.isEmpty())
        qCWarning(logRun).noquote() << "Publishing failed:" << outcome.warning;
    emit finished(outcome.resultsFolder, outcome.cancelled, outcome.warning);
}

} // namespace kivo::studio
