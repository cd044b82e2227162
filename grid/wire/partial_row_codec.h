#pragma once

#include "analysis/study_row.h"

#include <QCborMap>
#include <QString>

#include <array>
#include <cstdint>

namespace kivo::grid {

// What the row of one pair may hold, taken from the study the pair belongs to.
struct RowShape {
    std::int64_t trials = 0; // trials of the pair's scenario
    qsizetype years = 0;     // most projection years of the pair's scenario
    qsizetype targets = 0;   // the study's testing points

    // Per-year series and bands hold at most the scenario's projection years.
    bool allowsPerYear(quint64 size) const { return size <= static_cast<quint64>(years); }
    // Per-target lists hold one element per testing point.
    bool allowsPerTarget(quint64 size) const { return size == static_cast<quint64>(targets); }
};

// The keys of a band's levels in its map, "p05" to "p95", in the band's order.
const std::array<QString, 5>& bandKeys();

// The row as a CBOR map with the keys and nesting of its detailed JSON form, every real number
// a CBOR double (so -0.0 and NaN payloads travel unchanged) and a missing solved premium null.
QCborMap rowToCbor(const analysis::StudyRow& row);

// Reads `map` into `row`. Every key must be present with its type: integers within 32 bits,
// reals as doubles, per-year lists at most `shape.years` long, per-target lists exactly
// `shape.targets` long, "trials" equal to `shape.trials`. Returns the first offending key,
// empty when the row is whole; unknown keys are ignored.
QString rowFromCbor(const QCborMap& map, const RowShape& shape, analysis::StudyRow& row);

} // namespace kivo::grid
