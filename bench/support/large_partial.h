#pragma once

#include "analysis/study_partial.h"

namespace kivo::bench {

// The shape of a large study's partial result: pairs run scenario by scenario over the points.
struct LargeShape {
    int scenarios = 1;
    int pointsPerScenario = 1;
    int codes = 1; // product codes, one per point in turn
    int years = 1;
    int trials = 1;
    int targets = 1;
};

// A partial of every pair of `shape`, shaped like a large study: no per-row bands (those come
// only with at most 200 pairs), a year-by-year in-force series, a NaN target probability and a
// missing solved premium, and exact sums per scenario and product code (and total).
analysis::StudyPartial largePartial(const LargeShape& shape);

} // namespace kivo::bench
