#pragma once

// What a worker session keeps between messages, in bytes as the allocator holds it, counted in its
// account in the worker's memory budget (a job's file list charged, a prepared study apart, as
// work the memory check judged); and the memory a new job or task of one session may count on
// beside what the others hold.

#include "analysis/study_inputs.h"
#include "grid/worker/bundle_file.h"

#include <QList>

#include <cstdint>

namespace kivo::grid {

// The job's file list: per file its entry, the texts of its path and hash and its entry in the set
// of hashes still missing, and the small blocks that decoding the job's message leaves behind.
qint64 jobListBytes(const QList<BundleFile>& files);

// A prepared study: its model points with their texts, every scenario's returns and the mortality
// tables' rates. Texts shared between points are counted for each, so the figure is a bound.
qint64 preparedBytes(const analysis::StudyInputs& inputs);

// What is left of `machineBytes` (0: unknown, which stays unknown) once `heldBytes` are taken;
// at least one byte, so that a machine taken whole refuses every study.
std::uint64_t memoryBeside(std::uint64_t machineBytes, qint64 heldBytes);

} // namespace kivo::grid
