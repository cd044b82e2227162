#pragma once

#include "engine/percentile_band.h"

#include <QJsonObject>
#include <QJsonValue>

namespace kivo::analysis {

// "p" and the level in per cent as at least two digits: 0.05 gives "p05".
QString bandLevelKey(double level);

// A band as a JSON object: "p05", "p25", "p50", "p75", "p95", each an array by projection year.
QJsonObject bandJson(const engine::Band& band);

// The inverse of bandJson; a missing key leaves its vector empty, a non-number element reads 0.
engine::Band bandFromJson(const QJsonValue& value);

} // namespace kivo::analysis
