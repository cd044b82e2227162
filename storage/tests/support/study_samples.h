#pragma once

#include "analysis/study_inputs.h"
#include "analysis/study_partial.h"
#include "analysis/study_result.h"
#include "core/outcome.h"
#include "storage/chunk_reader.h"

#include <QString>

#include <cstdint>
#include <ostream>

// Messages print as text in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace kivo::storage::testing {

// A fully populated row whose numbers all depend on `seed`, so rows differ from each other.
kivo::analysis::StudyRow sampleRow(int seed, int targets, int years);

// A partial of the range [first, end) with sample rows and blocks of uneven shapes.
kivo::analysis::StudyPartial samplePartial(std::int64_t first, std::int64_t end);

// The shape of the study the sample partials come from: 12 projection years, 3 targets, and
// scenarios 0 and 1 of 3 and 7 trials.
ChunkShape sampleShape();

// The study inputs of the fixture project's run plan "QuarterlyValuation" under "Standard".
Outcome<kivo::analysis::StudyInputs> fixtureStudyInputs();

// Whether two doubles have the same bits (NaN payloads and the sign of zero included).
bool sameBits(double a, double b);

// Adds a test failure for every field in which the rows differ bit for bit.
void expectSameRow(const kivo::analysis::StudyRow& expected, const kivo::analysis::StudyRow& actual,
                   int index);

} // namespace kivo::storage::testing
