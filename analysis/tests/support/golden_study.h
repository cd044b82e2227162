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

// A study whose every number depends on the way a pair is evaluated: rates that rise with age,
// stresses that reach only the experience ("Experience") or only the charges ("Charges"), a
// pricing deviation, a table that ends before the projection, a fall-back rate key, and a solved
// premium of 962 cents. One trial of returns 3%, -2%, 5%, 1%, 4%; five projection years; the
// other settings as in goldenStudyInputs.
//
// Table "Steps": sex M at 40 (no smoker key) q = 0.004, 0.005, ... 0.012; smoker S at 40 (no
// sex key) q = 0.03 throughout; no sex or smoker at 50: q = 0.01, 0.015, 0.02 only.
// Points (product UL):
//   0: X1, code 7, M, S (falls back to the M rates), issue age 40, 24 months in force, face 1000,
//      premium 12, fund 0, 1 policy, experience multiplier 0.8, pricing deviation 0.1
//   1: X2, code 9, no sex or smoker, issue age 50, new, face 2000, premium 30, fund 0,
//      2 policies: its rates end after three years
// Both scenarios multiply every rate by 1.5; one target at policy year 3.
analysis::StudyInputs stressGoldenStudyInputs();

} // namespace kivo::test
