#pragma once

#include "analysis/study_aggregate.h"
#include "analysis/study_inputs.h"
#include "analysis/study_row.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace kivo::analysis {

// An assembled study: every pair's row and the aggregates, with the run's id and times.
struct StudyResult {
    QString runId; // run plan name + "_" + start time as yyyyMMdd-HHmmss
    QDateTime startedUtc;
    QDateTime finishedUtc;
    QList<StudyTarget> targets;
    double confidence = 0.0;
    bool solvedPremiums = false;
    double comorbidityLogSd = 0.0;
    QList<StudyRow> rows; // in pair order
    QList<StudyAggregate> aggregates;
    bool cancelled = false; // then rows and aggregates are empty
};

} // namespace kivo::analysis
