#pragma once

#include "analysis/study_result.h"

#include <QString>

namespace kivo::analysis {

// The text of "policy_results.csv": one line per row, with columns per target. Every cell that
// needs it is quoted by the CSV rules, labels in the header included.
QString policyResultsCsv(const StudyResult& result);

// The text of "inforce.csv": in-force fraction by projection year, one column per aggregate.
QString inforceCsv(const StudyResult& result);

} // namespace kivo::analysis
