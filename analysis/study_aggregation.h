#pragma once

#include "analysis/study_aggregate.h"
#include "analysis/study_row.h"

#include <QList>

#include <vector>

namespace kivo::analysis {

// The parts of AdequacyStudy::aggregate, so that the scenarios of a study can be aggregated at
// once: each scenario's groups take only its own rows, in row order.

// The indices of the rows of each scenario, in the order the scenarios first appear.
std::vector<std::vector<qsizetype>> rowsByScenario(const QList<StudyRow>& rows);

// The aggregates of one scenario's rows `indices` (in row order): its total, then each product
// code, ascending.
QList<StudyAggregate> aggregateScenario(const QList<StudyRow>& rows,
                                        const std::vector<qsizetype>& indices, int targetCount);

} // namespace kivo::analysis
