#pragma once

#include "analysis/study_inputs.h"
#include "analysis/study_partial.h"
#include "core/outcome.h"

#include <QCborMap>

namespace kivo::grid {

// A study's partial result as it travels in a "result" message: "first", "end", "cancelled",
// "rows" (one map per row, in pair order) and "blocks" (one map per batch-sums entry in key
// order: "scenario", "spCode", "trials", "years", and "fund" and "margin" as the cells' raw
// 8-byte little-endian two's complement). Rows and sums come back bit for bit when the map is
// encoded with encodeCbor. Pure functions; safe on any thread.

// The map of `partial`; cannot fail.
QCborMap partialToCbor(const analysis::StudyPartial& partial);

// The partial of `map`, checked whole against `study`, the study it was computed for: the range
// within the study's pairs, one row per pair (none when cancelled), every key present with its
// type, every list of the length the pair's scenario and the study's testing points give, and
// exactly one block of the scenario's shape per scenario and product code of the range. Fails
// with the first problem's text; never returns part of a partial.
Outcome<analysis::StudyPartial> partialFromCbor(const QCborMap& map,
                                                const analysis::StudyInputs& study);

} // namespace kivo::grid
