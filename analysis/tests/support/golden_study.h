#pragma once

#include "analysis/study_inputs.h"

namespace kivo::test {

// A study small enough to check by hand: one flat mortality table (q = 0.01 at every duration
// for issue age 40), returns of 0 in one trial, no comorbidity spread, one target at policy
// year 3, premiums solved at 90% up to 100.
//
// Scenarios: "Flat" (5 years, no stress) and "Heavy" (3 years, every rate doubled).
// Points, all issue age 40, fund values at the valuation date:
//   0: Term A1, code 101, face 1000, premium 25, fund 0, 1 policy, new
//   1: Term A2, code 101, face 1000, premium 5, fund 0, 2 policies, new (lapses in year 1)
//   2: UL B1, code 202, face 2000, premium 30, fund 100, 1 policy, 24 months in force,
//      experience multiplier 0.5
analysis::StudyInputs goldenStudyInputs();

} // namespace kivo::test
