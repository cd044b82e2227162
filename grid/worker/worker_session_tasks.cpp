// The task half of a worker session: accepting a "task", the test hooks, the computation on the
// global pool, progress, cancel and the result.

#include "grid/worker/worker_session.h"

#include "analysis/adequacy_study.h"
#include "grid/wire/task_messages.h"
#include "grid/worker/grid_worker_server.h"
#include "grid/worker/task_run.h"

#include <QDir>
#include <QFutureWatcher>
#include <QSslSocket>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace kivo::grid {

void WorkerSession::onTask(const QCborMap& message) {
    // Also true while contents are being fetched or the preparation runs, so the studio has to
    // wait for the ready message.
    if (!m_inputs)
        return fail(QStringLiteral("Task before the job is ready."));
    if (m_task)
        return fail(QStringLiteral("A task is already running on this connection."));
    const Outcome<TaskMessage> task =
        TaskMessage::read(message, analysis::AdequacyStudy::pairCount(*m_inputs));
    if (!task)
        return fail(task.error);
    const WorkerOptions& options = m_server->options();
    // This number is the server's own count and serves the test hooks; the result and progress
    // name the task by the number in its message.
    const int number = m_server->countTask();
    if (number == options.testHangAtTask) {
        log(QStringLiteral("fault injection: hanging"));
        // The connection stays open, but onReadyRead now throws all input away and no timer sends
        // anything.
        m_silenced = true;
        m_heartbeatTimer->stop();
        m_progressTimer->stop();
        return;
    }
    if (number == options.testDropAtTask) {
        log(QStringLiteral("fault injection: dropping the connection"));
        return m_socket->abort();
    }
    m_taskId = task->task;
    m_task = std::make_shared<TaskState>();
    // The end is exclusive: a range from 10 to 25 has 15 pairs.
    m_task->total.store(static_cast<int>(task->end - task->first));

    TaskRun run;
    run.state = m_task;
    // Shared with the task, so the study outlives a session that lets go of it meanwhile.
    run.inputs = m_inputs;
    run.task = m_taskId;
    run.first = task->first;
    run.end = task->end;
    run.chunkMode = m_chunkMode;
    run.taskFolder =
        QDir(options.cacheDir).filePath(QStringLiteral("tasks/%1-%2").arg(m_id).arg(m_taskId));
    run.hold = number == options.testHoldAtTask;
    run.taskMutex = m_server->taskMutex();
    run.machineMemory = memoryLeft();
    auto* watcher = new QFutureWatcher<TaskOutcome>(this);
    connect(watcher, &QFutureWatcher<TaskOutcome>::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Taken, not copied: a result's frame is held once.
        guarded([&] { finishTask(watcher->future().takeResult()); });
    });
    watcher->setFuture(QtConcurrent::run(runTask, run));
    m_progressTimer->start();
}

void WorkerSession::finishTask(TaskOutcome outcome) {
    m_progressTimer->stop();
    // Until this point a further task or a new job is refused.
    m_task.reset();
    // Back to -1, so that the next task's first count is reported even when it is 0.
    m_lastDone = -1;
    if (m_disconnected || m_closing)
        return;
    if (!outcome.error.isEmpty())
        return fail(outcome.error);
    // An empty frame without an error means the task was cancelled before it began, and the
    // payload carries its range.
    if (!outcome.frame.isEmpty())
        write(std::move(outcome.frame));
    else
        send(ResultMessage{m_taskId, false, outcome.payload}.toCbor());
}

void WorkerSession::sendProgress() {
    if (!m_task)
        return;
    const int done = m_task->done.load();
    // A new activity alone sends nothing; it travels with the next change of the count.
    if (done == m_lastDone)
        return;
    m_lastDone = done;
    QString activity;
    {
        // Held only for the copy, so the study's threads do not wait while the message is encoded
        // and sent.
        const std::lock_guard lock(m_task->mutex);
        activity = m_task->activity;
    }
    send(ProgressMessage{m_taskId, done, m_task->total.load(), activity}.toCbor());
}

void WorkerSession::cancelTask() {
    // Only asks: m_task stays set until finishTask, so the connection remains busy until the
    // computation has returned.
    if (m_task)
        m_task->cancel.store(true);
}

} // namespace kivo::grid
