#pragma once

#include "engine/percentile_band.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace kivo::analysis {

// The result of one pair: one study point under one scenario.
struct StudyRow {
    QString product;
    QString policyId;
    QString scenario;
    QStringList stresses;
    int spCode = 0;
    int issueAge = 0;
    int yearsInForce = 0;
    double faceAmount = 0.0;
    double annualPremium = 0.0;
    double fundValue = 0.0;
    double policyCount = 1.0;
    double experienceMultiplier = 1.0;
    double pricingDeviation = 0.0;
    int trials = 0;
    double netLevelPremiumAt8 = 0.0;
    std::vector<double> inForceFraction;        // per projection year
    QList<double> targetProbability;            // per study target; NaN outside the projection
    QList<std::optional<double>> solvedPremium; // per study target; empty when not solved
    double probabilityBenefitPaid = 0.0;
    int earliestLapseYear = 0;                 // 0 = no lapse
    std::pair<int, int> peakLapseWindow{0, 0}; // (0, 0) = no lapse
    kivo::engine::Band fundBand;               // only in studies of at most 200 pairs
    kivo::engine::Band marginBand;
};

} // namespace kivo::analysis
