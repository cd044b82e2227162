#pragma once

#include "engine/percentile_band.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kivo::analysis {

// The totals of one group of rows: a scenario's total, or one product code within a scenario.
// Sums of amounts are weighted by policy count; means by face weight (face amount x policies).
struct StudyAggregate {
    QString scenario;
    std::optional<int> spCode; // empty for the scenario's total
    std::int64_t rows = 0;
    double policies = 0.0;
    double faceAmount = 0.0;
    double annualPremium = 0.0;
    double fundValue = 0.0;
    QList<double> targetProbability; // per study target; NaN where no row has weight
    double expectedBenefitCollected = 0.0;
    double probabilityBenefitPaid = 0.0;
    std::vector<double> inForceFraction; // per projection year
    double premiumShortfall = 0.0;
    kivo::engine::Band fundBand; // from the group's exact batch sums
    kivo::engine::Band marginBand;
};

} // namespace kivo::analysis
