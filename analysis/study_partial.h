#pragma once

#include "analysis/batch_sums.h"
#include "analysis/study_row.h"

#include <QList>

#include <cstdint>

namespace kivo::analysis {

// The result of one contiguous, half-open range of pairs [first, end).
struct StudyPartial {
    std::int64_t first = 0;
    std::int64_t end = 0;
    QList<StudyRow> rows; // one per pair, in pair order
    BatchSums sums;
    bool cancelled = false; // a cancelled partial holds no rows and no sums
};

} // namespace kivo::analysis
