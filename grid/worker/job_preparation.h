#pragma once

// The preparation of a job on a thread of the global pool: its files laid out in the job folder
// from the blob store, the study resolved there with every input confined to the folder, each
// file the resolution read checked against the hash the studio sent for it, and a study whose
// smallest task cannot fit in the worker's memory refused before its returns are drawn.

#include "analysis/study_inputs.h"
#include "analysis/study_memory.h"
#include "grid/worker/bundle_file.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace kivo::grid {

struct PreparationJob {
    QString storeRoot;
    QList<BundleFile> files;
    QString folder; // the job folder
    QString runPlan;
    QString runConfig;
    quint32 threads = 0;    // the study's thread count; 0 = all cores
    bool chunkMode = false; // results travel as chunk files
    int delayMs = 0;        // test hook: wait this long first
    // The memory the worker may count on, in bytes; a study whose smallest task needs more is
    // refused before its returns are drawn.
    std::uint64_t machineMemory = analysis::machineMemory(0);
};

struct Prepared {
    std::shared_ptr<const analysis::StudyInputs> inputs; // empty on failure
    QString error;
};

// How a task's result travels in chunk mode or without.
analysis::ResultForm resultForm(bool chunkMode);

// The refusal of a study whose smallest task, its result sent in `form`, does not fit in
// `machineMemory` bytes (the memory check's text), or the empty text.
QString studyRefusal(const analysis::StudyInputs& inputs, analysis::ResultForm form,
                     std::uint64_t machineMemory);

// Never throws: a failure of any step, an allocation that fails included, is the value's error
// ("Preparation error: %1" with the exception's text when a step throws).
Prepared prepareJob(const PreparationJob& job);

} // namespace kivo::grid
