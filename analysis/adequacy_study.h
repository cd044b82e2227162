#pragma once

#include "analysis/study_inputs.h"
#include "analysis/study_partial.h"
#include "analysis/study_progress.h"
#include "analysis/study_result.h"

#include "core/outcome.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>

namespace kivo::analysis {

// A premium-adequacy study: every pair of a study point and a scenario, executed over any
// split of its pairs, assembled, written to a results folder and read back.
class AdequacyStudy {
public:
    AdequacyStudy() = delete;

    // points x scenarios; pair p = scenario index x points + point index.
    static std::int64_t pairCount(const StudyInputs& inputs);

    // Evaluates the pairs [first, end), clamped to the study, on the calling thread plus threads
    // kept from range to range (runOnWorkers). When the range's trials make too few pieces of work
    // for its threads, pairs of many trials are cut into slices of trials, and a sliced pair's
    // completion and premium searches run as tasks of their own; every bit stays that of the pair
    // computed whole. Rethrows the first exception of any pair after every worker has finished.
    static StudyPartial executeRange(const StudyInputs& inputs, std::int64_t first,
                                     std::int64_t end, const StudyProgress& progress);

    // Joins partials given in any order; fails when they do not cover every pair exactly once.
    // The bands of the batch sums are drawn on as many threads as the inputs allow.
    static Outcome<StudyResult> assemble(const StudyInputs& inputs, QList<StudyPartial> partials,
                                         const QDateTime& startedUtc);

    // Groups per scenario (its total first) and product code, in order of first appearance.
    static QList<StudyAggregate> aggregate(const QList<StudyRow>& rows, int targetCount);

    // The whole study in one call; throws std::runtime_error when assembly fails.
    static StudyResult execute(const StudyInputs& inputs, const StudyProgress& progress);

    // Writes the folder <root>/results/<runId> once; the value is its path.
    static Outcome<QString> writeResults(const StudyInputs& inputs, const StudyResult& result);

    // The object of "summary.json".
    static QJsonObject toJson(const StudyResult& result);

    // One row as a JSON object; with `withSeries` its in-force fractions and bands too.
    static QJsonObject rowToJson(const StudyRow& row, bool withSeries);

    // Reads <folder>/summary.json back into a result.
    static Outcome<StudyResult> readSummary(const QString& folder);

    // The inverse of rowToJson; missing or mistyped keys take their defaults, never fails.
    static StudyRow rowFromJson(const QJsonObject& object);
};

} // namespace kivo::analysis
