#pragma once

// The small study of the study benchmarks: the fixture project with its points copied until it
// holds a few thousand pairs, at the default 1,000 trials and its 40-year projection. Beside it,
// what the machine itself allows this work: eight one-thread studies at once, each on its own
// copy of the points and returns, sharing no sums and no work.

#include "analysis/study_inputs.h"

#include <array>

namespace kivo::bench {

// The small study's inputs, resolved once; exits the program when the fixture cannot be copied
// or resolved.
const analysis::StudyInputs& smallStudyInputs();

struct StudyTiming {
    double seconds = 0.0;         // pairs and assembly
    double assemblySeconds = 0.0; // the assembly alone
};

// One whole study of `inputs` on `threads` threads: its pairs, then the assembly of its result.
StudyTiming timeStudy(analysis::StudyInputs inputs, int threads);

inline constexpr int kIndependentStudies = 8;

// The seconds each of kIndependentStudies one-thread small studies took, run at once from one
// start.
std::array<double, kIndependentStudies> runIndependentStudies();

// The independent studies' summed throughput against that of one one-thread study alone that
// took `aloneSeconds`: the speed-up the machine allows on its cores.
double independentSpeedup(double aloneSeconds,
                          const std::array<double, kIndependentStudies>& seconds);

} // namespace kivo::bench
