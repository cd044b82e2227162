#pragma once

// The computation of one task's range on a thread of the global pool: under the daemon-wide
// task lock, the study's pairs of the range, returned as the payload of its "result" (the
// partial-result map, or the map of its two chunk files' bytes), already encoded. It touches
// nothing of the session that started it; the session and the study's threads share only the
// TaskState.

#include "analysis/study_inputs.h"

#include <QByteArray>
#include <QString>

#include <atomic>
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
    qint64 first = 0;
    qint64 end = 0;
    bool chunkMode = false; // a range computed to its end travels as chunk files
    QString taskFolder;     // where the chunk files are written and read back
    bool hold = false;      // test hook: hold the task lock until cancelled
    std::shared_ptr<std::mutex> taskMutex;
};

struct TaskOutcome {
    QByteArray payload; // the CBOR bytes of the result's "partial" or "chunk" map; empty on error
    bool chunk = false;
    QString error; // the text the session fails with; empty on success
};

// Computes the range. A task cancelled before it began answers with only its range and the
// cancelled flag; an engine exception becomes "Engine error: %1". The task folder is removed
// whatever the outcome, so a failed chunk write leaves nothing behind.
TaskOutcome runTask(const TaskRun& run);

} // namespace kivo::grid
