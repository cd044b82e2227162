#include "analysis/adequacy_study.h"

#include "analysis/band_json.h"
#include "analysis/utc_stamp.h"

#include <QJsonArray>

#include <cmath>

namespace kivo::analysis {

namespace {

// Rows of larger results leave their per-year series to the aggregates.
constexpr qsizetype kSeriesRowLimit = 200;

// Target probabilities outside the projection are NaN; they are stored as null explicitly.
QJsonArray probabilitiesJson(const QList<double>& probabilities) {
    QJsonArray array;
    for (const double probability : probabilities)
        array.append(std::isfinite(probability) ? QJsonValue(probability)
                                                : QJsonValue(QJsonValue::Null));
    return array;
}

QJsonArray seriesJson(const std::vector<double>& values) {
    QJsonArray array;
    for (const double value : values)
        array.append(value);
    return array;
}

QJsonObject targetJson(const StudyTarget& target) {
    return {{QStringLiteral("label"), target.label},
            {QStringLiteral("attainedAgeEnd"), target.attainedAgeEnd},
            {QStringLiteral("policyYear"), target.policyYear}};
}

QJsonObject aggregateJson(const StudyAggregate& aggregate) {
    return {
        {QStringLiteral("scenario"), aggregate.scenario},
        {QStringLiteral("spCode"),
         aggregate.spCode ? QJsonValue(*aggregate.spCode) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("rows"), static_cast<qint64>(aggregate.rows)},
        {QStringLiteral("policies"), aggregate.policies},
        {QStringLiteral("faceAmount"), aggregate.faceAmount},
        {QStringLiteral("annualPremium"), aggregate.annualPremium},
        {QStringLiteral("fundValue"), aggregate.fundValue},
        {QStringLiteral("targetProbability"), probabilitiesJson(aggregate.targetProbability)},
        {QStringLiteral("expectedBenefitCollected"), aggregate.expectedBenefitCollected},
        {QStringLiteral("probabilityBenefitPaid"), aggregate.probabilityBenefitPaid},
        {QStringLiteral("premiumShortfall"), aggregate.premiumShortfall},
        {QStringLiteral("fundBand"), bandJson(aggregate.fundBand)},
        {QStringLiteral("marginBand"), bandJson(aggregate.marginBand)},
        {QStringLiteral("inForceFraction"), seriesJson(aggregate.inForceFraction)},
    };
}

} // namespace

QJsonObject AdequacyStudy::rowToJson(const StudyRow& row, bool withSeries) {
    QJsonArray premiums;
    for (const std::optional<double>& premium : row.solvedPremium)
        premiums.append(premium ? QJsonValue(*premium) : QJsonValue(QJsonValue::Null));

    QJsonObject object{
        {QStringLiteral("product"), row.product},
        {QStringLiteral("policyId"), row.policyId},
        {QStringLiteral("scenario"), row.scenario},
        {QStringLiteral("stresses"), QJsonArray::fromStringList(row.stresses)},
        {QStringLiteral("spCode"), row.spCode},
        {QStringLiteral("issueAge"), row.issueAge},
        {QStringLiteral("yearsInForce"), row.yearsInForce},
        {QStringLiteral("faceAmount"), row.faceAmount},
        {QStringLiteral("annualPremium"), row.annualPremium},
        {QStringLiteral("fundValue"), row.fundValue},
        {QStringLiteral("policyCount"), row.policyCount},
        {QStringLiteral("experienceMultiplier"), row.experienceMultiplier},
        {QStringLiteral("pricingDeviation"), row.pricingDeviation},
        {QStringLiteral("trials"), row.trials},
        {QStringLiteral("netLevelPremiumAt8"), row.netLevelPremiumAt8},
        {QStringLiteral("targetProbability"), probabilitiesJson(row.targetProbability)},
        {QStringLiteral("solvedPremium"), premiums},
        {QStringLiteral("probabilityBenefitPaid"), row.probabilityBenefitPaid},
        {QStringLiteral("earliestLapseYear"), row.earliestLapseYear},
        {QStringLiteral("peakLapseWindow"),
         QJsonArray{row.peakLapseWindow.first, row.peakLapseWindow.second}},
    };
    if (withSeries) {
        object.insert(QStringLiteral("inForceFraction"), seriesJson(row.inForceFraction));
        object.insert(QStringLiteral("fundBand"), bandJson(row.fundBand));
        object.insert(QStringLiteral("marginBand"), bandJson(row.marginBand));
    }
    return object;
}

QJsonObject AdequacyStudy::toJson(const StudyResult& result) {
    QJsonArray targets;
    for (const StudyTarget& target : result.targets)
        targets.append(targetJson(target));
    QJsonArray aggregates;
    for (const StudyAggregate& aggregate : result.aggregates)
        aggregates.append(aggregateJson(aggregate));
    const bool withSeries = result.rows.size() <= kSeriesRowLimit;
    QJsonArray rows;
    for (const StudyRow& row : result.rows)
        rows.append(rowToJson(row, withSeries));

    return {
        {QStringLiteral("kind"), QStringLiteral("adequacyStudyResults")},
        {QStringLiteral("schemaVersion"), 2},
        {QStringLiteral("runId"), result.runId},
        {QStringLiteral("startedUtc"), utcStamp(result.startedUtc)},
        {QStringLiteral("finishedUtc"), utcStamp(result.finishedUtc)},
        {QStringLiteral("confidence"), result.confidence},
        {QStringLiteral("solvedPremiums"), result.solvedPremiums},
        {QStringLiteral("comorbidityLogSd"), result.comorbidityLogSd},
        {QStringLiteral("cancelled"), result.cancelled},
        {QStringLiteral("targets"), targets},
        {QStringLiteral("aggregates"), aggregates},
        {QStringLiteral("rows"), rows},
    };
}

} // namespace kivo::analysis
