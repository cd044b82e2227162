#pragma once

// The computation of one task's range on a thread of the global pool: under the daemon-wide
// task lock, the study's pairs of the range, returned as the whole frame of its "result" (the
// partial, or the two chunk files). It touches nothing of the session that started it; the
// session and the study's threads share only the TaskState.

#include "analysis/study_inputs.h"
#include "analysis/study_memory.h"
#include "analysis/study_partial.h"

#include <QCborMap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kivo::grid {

// What a running task shares between the session's thread, the task and the study's threads.
struct TaskState {
    std::atomic<bool> cancel{false};
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    std::mutex mutex; // guards activity
    QString activity;
};

struct TaskRun {
    std::shared_ptr<TaskState> state;
    std::shared_ptr<const analysis::StudyInputs> inputs;
    qint64 task = 0; // the task's number, which its result names
    qint64 first = 0;
    qint64 end = 0;
    bool chunkMode = false; // a range computed to its end travels as chunk files
    QString taskFolder;     // where the chunk files are written and read back
    bool hold = false;      // test hook: hold the task lock until cancelled
    std::shared_ptr<std::mutex> taskMutex;
    // The memory the task may count on, in bytes; a range that needs more is refused unrun.
    std::uint64_t machineMemory = analysis::machineMemory(0);
};

struct TaskOutcome {
    QCborMap payload; // the "partial" map of a task cancelled before it began
    QString error;    // the text the session fails with; empty on success
    // Otherwise the whole frame of the result, built here rather than on the session's thread,
    // where an allocation that fails would end the worker: the partial written straight into it,
    // or in chunk mode the chunk files' bytes read into it once the partial was let go of.
    QByteArray frame;
};

// Computes the range. A task cancelled before it began answers with only its range and the
// cancelled flag; a range too large for the memory fails with the refusal's text, before any
// pair; an exception of the judgement, the computation, the chunk files or the result's frame
// becomes "Engine error: %1", so that none reaches the session. The task folder is removed whatever
// the outcome, so a failed chunk write leaves nothing behind.
TaskOutcome runTask(const TaskRun& run);

} // namespace kivo::grid
