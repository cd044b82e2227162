#pragma once

#include "analysis/study_inputs.h"

#include <QString>

#include <cstdint>

namespace kivo::analysis {

// The memory, in bytes, that computing pairs [first, end) of a study on its threads and writing
// their result needs at its peak, from the study's shape alone (scenarios' trials and years, the
// batch keys the pairs meet, the workers): the inputs' returns, the exact batch sums of every key,
// the buffers of the pairs in hand and what writing the sums as chunk files holds beside them.
// Allocates nothing the size of the study, so it can judge a study too large to run.
std::uint64_t studyMemoryNeed(const StudyInputs& inputs, std::int64_t first, std::int64_t end);

// The physical memory of this machine in bytes; 0 when the system does not tell.
std::uint64_t physicalMemory();

// Empty when pairs [first, end) of the study fit in `physicalBytes` of memory (or when that is 0,
// unknown); otherwise the text that refuses the run, naming both figures.
QString studyMemoryRefusal(const StudyInputs& inputs, std::int64_t first, std::int64_t end,
                           std::uint64_t physicalBytes);

} // namespace kivo::analysis
