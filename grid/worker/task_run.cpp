#include "grid/worker/task_run.h"

#include "analysis/adequacy_study.h"
#include "grid/wire/result_frame.h"
#include "grid/wire/task_messages.h"
#include "grid/worker/job_preparation.h"
#include "storage/chunk_files.h"
#include "storage/chunk_writer.h"

#include <QDir>
#include <QThread>

#include <exception>

namespace kivo::grid {

namespace {

// The two chunk files of the partial, written, and the frame of the result that carries them,
// read from the files once the partial is gone: its sums and the files are never held at once.
TaskOutcome chunkOutcome(analysis::StudyPartial partial, const TaskRun& run) {
    const storage::ChunkFiles files =
        storage::chunkFilesFor(run.taskFolder, partial.first, partial.end);
    TaskOutcome outcome;
    const Status written = storage::writeChunk(partial, files);
    partial = {};
    if (!written.ok()) {
        outcome.error = written.error;
        return outcome;
    }
    Outcome<QByteArray> frame = chunkResultFrame(run.task, files.rowsPath, files.sumsPath);
    if (!frame)
        outcome.error = frame.error;
    else
        outcome.frame = *std::move(frame);
    return outcome;
}

TaskOutcome compute(const TaskRun& run) {
    TaskState& state = *run.state;
    analysis::StudyProgress progress;
    progress.onPair = [&state](int done, int, const QString& label) {
        // The study's calls are serialised but may come out of order: the count keeps the
        // highest, so it never goes back and ends at the pairs finished.
        if (done > state.done.load())
            state.done.store(done);
        const std::lock_guard lock(state.mutex);
        state.activity = label;
    };
    progress.cancel = &state.cancel;
    analysis::StudyPartial partial =
        analysis::AdequacyStudy::executeRange(*run.inputs, run.first, run.end, progress);
    if (run.chunkMode && !partial.cancelled)
        return chunkOutcome(std::move(partial), run);
    TaskOutcome outcome;
    outcome.frame = resultFrame(run.task, partial);
    return outcome;
}

// The range judged against the memory and computed.
TaskOutcome judgedAndComputed(const TaskRun& run) {
    if (const QString refusal = analysis::studyMemoryRefusal(
            analysis::studyMemoryNeed(*run.inputs, run.first, run.end, resultForm(run.chunkMode)),
            run.machineMemory);
        !refusal.isEmpty())
        return TaskOutcome{{}, refusal, {}};
    return compute(run);
}

} // namespace

TaskOutcome runTask(const TaskRun& run) {
    const std::lock_guard lock(*run.taskMutex);
    if (run.hold) {
        while (!run.state->cancel.load())
            QThread::msleep(20);
    }
    if (run.state->cancel.load())
        return TaskOutcome{cancelledBeforeStart(run.first, run.end), {}, {}};
    TaskOutcome outcome;
    // Nothing that throws may reach the session's event loop: the task fails, the worker goes on.
    try {
        outcome = judgedAndComputed(run);
    } catch (const std::exception& error) {
        outcome.error = QStringLiteral("Engine error: %1").arg(QString::fromUtf8(error.what()));
    }
    QDir(run.taskFolder).removeRecursively();
    return outcome;
}

} // namespace kivo::grid
