/*
 * Reads a stored study back from the "summary.json" in its results folder. The kind and schema
 * version are checked before anything else is taken from the file; after that reading is lenient,
 * and missing or mistyped values fall back to defaults instead of failing. Rows are read by
 * walking the shared member list, where the type of each member selects the overload that decodes
 * it. Targets and aggregates are decoded field by field.
 */
#include "analysis/adequacy_study.h"

#include "analysis/band_json.h"
#include "analysis/study_row_columns.h"
#include "analysis/utc_stamp.h"
#include "core/json_file.h"

#include <QDir>
#include <QJsonArray>

#include <cmath>
#include <limits>
#include <variant>

namespace kivo::analysis {

namespace {

// The failure text in readSummary() spells this number out too, so the two have to change
// together.
constexpr int kSchemaVersion = 2;
// Doubles below this bound convert to a 64-bit integer without overflow.
constexpr double kInt64Bound = 9.2e18;

QList<double> probabilitiesFromJson(const QJsonValue& value) {
    QList<double> probabilities;
    // An element that is not a number, such as null, becomes NaN rather than being skipped,
    // because the position in the list says which target it belongs to.
    for (const QJsonValue element : value.toArray())
        probabilities.append(element.isDouble() ? element.toDouble()
                                                : std::numeric_limits<double>::quiet_NaN());
    return probabilities;
}

std::vector<double> seriesFromJson(const QJsonValue& value) {
    std::vector<double> series;
    // Here a bad element counts as 0.0, unlike in a list of probabilities; it still takes its
    // place, so later years do not shift.
    for (const QJsonValue element : value.toArray())
        series.push_back(element.toDouble(0.0));
    return series;
}

std::int64_t countFromJson(const QJsonValue& value) {
    // JSON numbers arrive as doubles. The fraction is cut off, so 3.7 gives 3, and a value beyond
    // the bound, such as 1e19, gives 0 because casting it would be undefined. A NaN fails the
    // comparison and gives 0 as well.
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
    // Without a number the code stays unset, which is how an aggregate over all codes is told
    // apart; inforceCsv() labels it TOTAL. A default of 0 would turn it into an aggregate for code
    // 0.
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

// Each member read from its JSON value; a missing or mistyped value keeps the member's default.
void readMember(const QJsonValue& value, int& member) {
    // toInt() returns its argument when the value is not a whole number in int range, so 3.5 also
    // leaves the member unchanged.
    member = value.toInt(member);
}

void readMember(const QJsonValue& value, double& member) {
    member = value.toDouble(member);
}

void readMember(const QJsonValue& value, QString& member) {
    member = value.toString(member);
}

void readMember(const QJsonValue& value, QStringList& member) {
    // Appends, so the member must be empty beforehand, as it is in the fresh row of rowFromJson().
    for (const QJsonValue element : value.toArray())
        member.append(element.toString());
}

void readMember(const QJsonValue& value, std::vector<double>& member) {
    member = seriesFromJson(value);
}

void readMember(const QJsonValue& value, QList<double>& member) {
    member = probabilitiesFromJson(value);
}

void readMember(const QJsonValue& value, QList<std::optional<double>>& member) {
    // A null stands for a target without a solved premium and is kept as an empty optional, so
    // that the list stays aligned with the targets.
    for (const QJsonValue element : value.toArray())
        member.append(element.isDouble() ? std::optional<double>(element.toDouble())
                                         : std::nullopt);
}

void readMember(const QJsonValue& value, std::pair<int, int>& member) {
    const QJsonArray years = value.toArray();
    // QJsonArray::at() gives an undefined value past the end, so a missing or short array is
    // harmless: [] reads as (0, 0), which means no lapse, and [7] as (7, 0).
    member = {years.at(0).toInt(0), years.at(1).toInt(0)};
}

void readMember(const QJsonValue& value, engine::Band& member) {
    member = bandFromJson(value);
}

} // namespace

StudyRow AdequacyStudy::rowFromJson(const QJsonObject& object) {
    StudyRow row;
    // A key that is absent yields an undefined value, so series left out of a large result come
    // back empty. A type newly added to RowMemberField needs its own readMember() overload, or
    // this call does not compile.
    for (const RowMember& member : rowMembers())
        std::visit([&](const auto& field) { readMember(object.value(member.key), field.in(row)); },
                   member.field);
    return row;
}

Outcome<StudyResult> AdequacyStudy::readSummary(const QString& folder) {
    const Outcome<QJsonObject> read =
        io::readJsonObject(QDir(folder).filePath(QStringLiteral("summary.json")));
    if (!read.ok())
        return fail(read);
    const QJsonObject& object = *read;
    const auto value = [&object](const char* key) { return object.value(QLatin1String(key)); };

    // A missing or non-integer version reads as 0 and is refused like any other mismatch.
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
    // toArray() gives an empty array for a missing or mistyped value, so the lists are then simply
    // empty, as they are for a cancelled study.
    for (const QJsonValue target : value("targets").toArray())
        result.targets.append(targetFromJson(target.toObject()));
    for (const QJsonValue aggregate : value("aggregates").toArray())
        result.aggregates.append(aggregateFromJson(aggregate.toObject()));
    for (const QJsonValue row : value("rows").toArray())
        result.rows.append(rowFromJson(row.toObject()));
    return Outcome<StudyResult>::success(std::move(result));
}

} // namespace kivo::analysis
