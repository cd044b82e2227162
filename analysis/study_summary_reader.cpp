#include "analysis/adequacy_study.h"

#include "analysis/band_json.h"
#include "analysis/utc_stamp.h"
#include "core/json_file.h"

#include <QDir>
#include <QJsonArray>

#include <cmath>
#include <limits>

namespace kivo::analysis {

namespace {

constexpr int kSchemaVersion = 2;
// Doubles below this bound convert to a 64-bit integer without overflow.
constexpr double kInt64Bound = 9.2e18;

QList<double> probabilitiesFromJson(const QJsonValue& value) {
    QList<double> probabilities;
    for (const QJsonValue element : value.toArray())
        probabilities.append(element.isDouble() ? element.toDouble()
                                                : std::numeric_limits<double>::quiet_NaN());
    return probabilities;
}

std::vector<double> seriesFromJson(const QJsonValue& value) {
    std::vector<double> series;
    for (const QJsonValue element : value.toArray())
        series.push_back(element.toDouble(0.0));
    return series;
}

std::int64_t countFromJson(const QJsonValue& value) {
    const double count = std::trunc(value.toDouble(0.0));
    return std::fabs(count) < kInt64Bound ? static_cast<std::int64_t>(count) : 0;
}

StudyTarget targetFromJson(const QJsonObject& object) {
    StudyTarget target;
    target.label = object.value(QStringLiteral("label")).toString();
    target.attainedAgeEnd = object.value(QStringLiteral("attainedAgeEnd")).toInt(0);
    target.policyYear = object.value(QStringLiteral("policyYear")).toInt(0);
    return target;
}

StudyAggregate aggregateFromJson(const QJsonObject& object) {
    const auto number = [&object](const char* key) {
        return object.value(QLatin1String(key)).toDouble(0.0);
    };
    StudyAggregate aggregate;
    aggregate.scenario = object.value(QStringLiteral("scenario")).toString();
    const QJsonValue code = object.value(QStringLiteral("spCode"));
    if (code.isDouble())
        aggregate.spCode = code.toInt(0);
    aggregate.rows = countFromJson(object.value(QStringLiteral("rows")));
    aggregate.policies = number("policies");
    aggregate.faceAmount = number("faceAmount");
    aggregate.annualPremium = number("annualPremium");
    aggregate.fundValue = number("fundValue");
    aggregate.targetProbability =
        probabilitiesFromJson(object.value(QStringLiteral("targetProbability")));
    aggregate.expectedBenefitCollected = number("expectedBenefitCollected");
    aggregate.probabilityBenefitPaid = number("probabilityBenefitPaid");
    aggregate.premiumShortfall = number("premiumShortfall");
    aggregate.inForceFraction = seriesFromJson(object.value(QStringLiteral("inForceFraction")));
    aggregate.fundBand = bandFromJson(object.value(QStringLiteral("fundBand")));
    aggregate.marginBand = bandFromJson(object.value(QStringLiteral("marginBand")));
    return aggregate;
}

} // namespace

StudyRow AdequacyStudy::rowFromJson(const QJsonObject& object) {
    const auto value = [&object](const char* key) { return object.value(QLatin1String(key)); };
    StudyRow row;
    row.product = value("product").toString();
    row.policyId = value("policyId").toString();
    row.scenario = value("scenario").toString();
    for (const QJsonValue stress : value("stresses").toArray())
        row.stresses.append(stress.toString());
    row.spCode = value("spCode").toInt(0);
    row.issueAge = value("issueAge").toInt(0);
    row.yearsInForce = value("yearsInForce").toInt(0);
    row.faceAmount = value("faceAmount").toDouble(0.0);
    row.annualPremium = value("annualPremium").toDouble(0.0);
    row.fundValue = value("fundValue").toDouble(0.0);
    row.policyCount = value("policyCount").toDouble(1.0);
    row.experienceMultiplier = value("experienceMultiplier").toDouble(1.0);
    row.pricingDeviation = value("pricingDeviation").toDouble(0.0);
    row.fundBand = bandFromJson(value("fundBand"));
    row.marginBand = bandFromJson(value("marginBand"));
    row.trials = value("trials").toInt(0);
    row.netLevelPremiumAt8 = value("netLevelPremiumAt8").toDouble(0.0);
    row.targetProbability = probabilitiesFromJson(value("targetProbability"));
    for (const QJsonValue premium : value("solvedPremium").toArray())
        row.solvedPremium.append(premium.isDouble() ? std::optional<double>(premium.toDouble())
                                                    : std::nullopt);
    row.probabilityBenefitPaid = value("probabilityBenefitPaid").toDouble(0.0);
    row.earliestLapseYear = value("earliestLapseYear").toInt(0);
    const QJsonArray window = value("peakLapseWindow").toArray();
    row.peakLapseWindow = {window.at(0).toInt(0), window.at(1).toInt(0)};
    row.inForceFraction = seriesFromJson(value("inForceFraction"));
    return row;
}

Outcome<StudyResult> AdequacyStudy::readSummary(const QString& folder) {
    const Outcome<QJsonObject> read =
        io::readJsonObject(QDir(folder).filePath(QStringLiteral("summary.json")));
    if (!read.ok())
        return fail(read);
    const QJsonObject& object = *read;
    const auto value = [&object](const char* key) { return object.value(QLatin1String(key)); };

    const int schema = value("schemaVersion").toInt(0);
    if (value("kind").toString() != QLatin1String("adequacyStudyResults") ||
        schema != kSchemaVersion) {
        // Each placeholder is filled on its own so that a '%' in the path stays as it is.
        return Outcome<StudyResult>::failure(
            QStringLiteral("%1 was written by a different Kivo version (results schema %2; this "
                           "build reads 2). "
                           "Re-run the study.")
                .arg(QDir::toNativeSeparators(folder), QString::number(schema)));
    }

    StudyResult result;
    result.runId = value("runId").toString();
    result.startedUtc = parseUtcStamp(value("startedUtc").toString());
    result.finishedUtc = parseUtcStamp(value("finishedUtc").toString());
    result.confidence = value("confidence").toDouble(0.0);
    result.solvedPremiums = value("solvedPremiums").toBool(false);
    result.comorbidityLogSd = value("comorbidityLogSd").toDouble(0.0);
    result.cancelled = value("cancelled").toBool(false);
    for (const QJsonValue target : value("targets").toArray())
        result.targets.append(targetFromJson(target.toObject()));
    for (const QJsonValue aggregate : value("aggregates").toArray())
        result.aggregates.append(aggregateFromJson(aggregate.toObject()));
    for (const QJsonValue row : value("rows").toArray())
        result.rows.append(rowFromJson(row.toObject()));
    return Outcome<StudyResult>::success(std::move(result));
}

} // namespace kivo::analysis
