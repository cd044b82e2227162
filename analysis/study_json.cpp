/*
 * Converts a study result, or a single row of it, into a JSON object; nothing is written to disk
 * here. toJson builds the targets, aggregates and rows and joins them with the run's own values.
 * Rows are driven by the rowMembers() table: each entry supplies a key and a typed accessor, and
 * the type of the accessed value selects the memberJson overload that converts it. Aggregates and
 * targets list their keys by hand instead.
 */
#include "analysis/adequacy_study.h"

#include "analysis/band_json.h"
#include "analysis/study_row_columns.h"
#include "analysis/utc_stamp.h"

#include <QJsonArray>

#include <cmath>
#include <variant>

namespace kivo::analysis {

namespace {

// Rows of larger results leave their per-year series to the aggregates.
constexpr qsizetype kSeriesRowLimit = 200;

// Target probabilities outside the projection are NaN; they are stored as null explicitly.
QJsonArray probabilitiesJson(const QList<double>& probabilities) {
    // Nulls hold their place in the array, so an entry keeps the index of its probability.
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

// A year that was not given is written as stored, for example 0, so a reader has to apply the same
// below-1 rule as StudyTarget.
QJsonObject targetJson(const StudyTarget& target) {
    return {{QStringLiteral("label"), target.label},
            {QStringLiteral("attainedAgeEnd"), target.attainedAgeEnd},
            {QStringLiteral("policyYear"), target.policyYear}};
}

// An aggregate without an spCode stores null instead of dropping the key, so the set of keys is
// the same for each aggregate.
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

// The overloads from here on cover the types a row field can have. A new field type needs its own:
// a bool, for instance, would silently take this one and be stored as 0 or 1.
QJsonValue memberJson(int value) {
    return value;
}

QJsonValue memberJson(double value) {
    return value;
}

QJsonValue memberJson(const QString& value) {
    return value;
}

QJsonValue memberJson(const QStringList& values) {
    return QJsonArray::fromStringList(values);
}

QJsonValue memberJson(const std::vector<double>& values) {
    return seriesJson(values);
}

// The container type decides the treatment: a QList<double> is taken as probabilities, with null
// for non-finite values, while a std::vector<double> is taken as a plain series.
QJsonValue memberJson(const QList<double>& values) {
    return probabilitiesJson(values);
}

// A premium that was not solved is stored as null.
QJsonValue memberJson(const QList<std::optional<double>>& values) {
    // Unsolved entries keep their position: a premium of 120.5 followed by an unsolved one gives
    // [120.5, null].
    QJsonArray array;
    for (const std::optional<double>& value : values)
        array.append(value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null));
    return array;
}

QJsonValue memberJson(const std::pair<int, int>& years) {
    return QJsonArray{years.first, years.second};
}

QJsonValue memberJson(const engine::Band& band) {
    return bandJson(band);
}

} // namespace

QJsonObject AdequacyStudy::rowToJson(const StudyRow& row, bool withSeries) {
    QJsonObject object;
    for (const RowMember& member : rowMembers()) {
        // A skipped series leaves no key at all, not even a null.
        if (member.series && !withSeries)
            continue;
        // The generic lambda is compiled once for each alternative of the variant, which is how
        // overload resolution sees the concrete type that of(row) returns.
        std::visit([&](const auto& field) { object.insert(member.key, memberJson(field.of(row))); },
                   member.field);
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
    // Decided once from the row count, so rows of one result are all alike: 200 rows keep their
    // series, 201 lose them. The aggregates' inForceFraction is written either way.
    const bool withSeries = result.rows.size() <= kSeriesRowLimit;
    QJsonArray rows;
    for (const StudyRow& row : result.rows)
        rows.append(rowToJson(row, withSeries));

    // QJsonObject keeps its keys sorted, so the order of this list does not affect the output. A
    // cancelled result has the same layout and is told apart by its flag.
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
