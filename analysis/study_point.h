#pragma once

#include "core/model_point.h"

#include <QString>

namespace kivo::analysis {

// One model point of one product, with the experience multiplier and pricing deviation that
// apply to it.
struct StudyPoint {
    QString product; // as the run plan lists it
    ModelPoint modelPoint;
    double mortalityMultiplier = 1.0; // always above 0
    double pricingDeviation = 0.0;    // always above -1
};

} // namespace kivo::analysis
