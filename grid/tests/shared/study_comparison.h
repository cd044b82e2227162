#pragma once

// Whether two runs of one study gave the same results, bit for bit: the assembled results, their
// results folders with the Parquet tables, and the chunk files of a run.

#include "analysis/study_inputs.h"
#include "analysis/study_partial.h"
#include "analysis/study_result.h"

#include <QString>

namespace kivo::grid::test {

// The result with the run id and the times that every run has of its own replaced by fixed ones.
analysis::StudyResult withFixedStamps(analysis::StudyResult result);

// The study computed on this machine, as a local run gives it.
analysis::StudyResult localResult(const analysis::StudyInputs& inputs);

// Adds a test failure unless the rows are equal bit for bit and the summaries (the aggregates,
// targets and settings) equal apart from the run id and times.
void expectSameResult(const analysis::StudyResult& expected, const analysis::StudyResult& actual);

// Writes both results (stamps fixed) as results folders into fresh folders, publishes their
// Parquet tables with the run configuration of the inputs' project, and adds a test failure
// for every file that differs.
void expectSameResultsFolders(const analysis::StudyInputs& inputs,
                              const analysis::StudyResult& expected,
                              const analysis::StudyResult& actual);

// The partials of the chunk files in `folder`, in pair order; a test failure when a file cannot
// be read back or the chunks do not tile the study's pairs.
QList<analysis::StudyPartial> chunksIn(const QString& folder, const analysis::StudyInputs& inputs);

// Adds a test failure unless every chunk file in `folder` holds the rows and batch sums that
// computing its range here gives, and the chunks tile the study's pairs.
void expectLocalChunks(const QString& folder, const analysis::StudyInputs& inputs);

// Adds a test failure unless the chunk files of both folders, each folder's chunks joined in pair
// order, hold the same rows and batch sums bit for bit, however the pairs were split.
void expectSameChunks(const QString& expectedFolder, const QString& actualFolder,
                      const analysis::StudyInputs& inputs);

} // namespace kivo::grid::test
