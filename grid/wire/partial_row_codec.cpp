#include "grid/wire/partial_row_codec.h"

#include "analysis/band_json.h"
#include "engine/percentile_band.h"

#include <QCborArray>
#include <QLatin1String>

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace kivo::grid {

namespace {

using analysis::StudyRow;

// How many elements a list may hold.
struct Length {
    qsizetype least = 0;
    qsizetype most = 0;

    bool allows(qsizetype size) const { return size >= least && size <= most; }
};

Length perYear(const RowShape& shape) {
    return {0, shape.years};
}

Length perTarget(const RowShape& shape) {
    return {shape.targets, shape.targets};
}

// One key of the row map: how it is written and how it is read back and checked.
struct RowField {
    QLatin1String key;
    std::function<QCborValue(const StudyRow&)> write;
    std::function<bool(const QCborValue&, const RowShape&, StudyRow&)> read;
};

bool readInt(const QCborValue& value, int& out) {
    if (!value.isInteger())
        return false;
    const qint64 integer = value.toInteger();
    if (integer < std::numeric_limits<int>::min() || integer > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(integer);
    return true;
}

template <typename Values> QCborArray doublesArray(const Values& values) {
    QCborArray array;
    for (const double value : values)
        array.append(value);
    return array;
}

template <typename Values> bool readDoubles(const QCborValue& value, Length length, Values& out) {
    if (!value.isArray())
        return false;
    const QCborArray array = value.toArray();
    if (!length.allows(array.size()))
        return false;
    Values values;
    values.reserve(array.size());
    for (const QCborValue& element : array) {
        if (!element.isDouble())
            return false;
        values.push_back(element.toDouble());
    }
    out = std::move(values);
    return true;
}

// "p05" to "p95", in the band's order.
const std::array<QString, 5>& bandKeys() {
    static const std::array<QString, 5> keys = [] {
        std::array<QString, 5> made;
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = analysis::bandLevelKey(engine::kBandLevels[i].level);
        return made;
    }();
    return keys;
}

QCborMap bandMap(const engine::Band& band) {
    QCborMap map;
    for (std::size_t i = 0; i < engine::kBandLevels.size(); ++i)
        map.insert(bandKeys()[i], doublesArray(band.*engine::kBandLevels[i].values));
    return map;
}

bool readBand(const QCborValue& value, Length length, engine::Band& out) {
    if (!value.isMap())
        return false;
    const QCborMap map = value.toMap();
    engine::Band band;
    for (std::size_t i = 0; i < engine::kBandLevels.size(); ++i) {
        if (!readDoubles(map.value(bandKeys()[i]), length, band.*engine::kBandLevels[i].values))
            return false;
    }
    out = std::move(band);
    return true;
}

bool readText(const QCborValue& value, QString& out) {
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool readDouble(const QCborValue& value, double& out) {
    if (!value.isDouble())
        return false;
    out = value.toDouble();
    return true;
}

// A key holding one value of the row, read by `read` (a value and the member to fill).
template <typename T>
RowField scalarField(const char* key, T StudyRow::*member, bool (*read)(const QCborValue&, T&)) {
    return {QLatin1String(key), [member](const StudyRow& row) { return QCborValue(row.*member); },
            [member, read](const QCborValue& value, const RowShape&, StudyRow& row) {
                return read(value, row.*member);
            }};
}

RowField bandField(const char* key, engine::Band StudyRow::*member) {
    return {QLatin1String(key), [member](const StudyRow& row) { return bandMap(row.*member); },
            [member](const QCborValue& value, const RowShape& shape, StudyRow& row) {
                return readBand(value, perYear(shape), row.*member);
            }};
}

std::vector<RowField> makeRowFields() {
    return {
        scalarField("product", &StudyRow::product, readText),
        scalarField("policyId", &StudyRow::policyId, readText),
        scalarField("scenario", &StudyRow::scenario, readText),
        {QLatin1String("stresses"),
         [](const StudyRow& row) { return QCborArray::fromStringList(row.stresses); },
         [](const QCborValue& value, const RowShape&, StudyRow& row) {
             if (!value.isArray())
                 return false;
             QStringList stresses;
             for (const QCborValue& element : value.toArray()) {
                 if (!element.isString())
                     return false;
                 stresses.append(element.toString());
             }
             row.stresses = std::move(stresses);
             return true;
         }},
        scalarField("spCode", &StudyRow::spCode, readInt),
        scalarField("issueAge", &StudyRow::issueAge, readInt),
        scalarField("yearsInForce", &StudyRow::yearsInForce, readInt),
        scalarField("faceAmount", &StudyRow::faceAmount, readDouble),
        scalarField("annualPremium", &StudyRow::annualPremium, readDouble),
        scalarField("fundValue", &StudyRow::fundValue, readDouble),
        scalarField("policyCount", &StudyRow::policyCount, readDouble),
        scalarField("experienceMultiplier", &StudyRow::experienceMultiplier, readDouble),
        scalarField("pricingDeviation", &StudyRow::pricingDeviation, readDouble),
        {QLatin1String("trials"), [](const StudyRow& row) { return QCborValue(row.trials); },
         [](const QCborValue& value, const RowShape& shape, StudyRow& row) {
             return readInt(value, row.trials) && row.trials == shape.trials;
         }},
        scalarField("netLevelPremiumAt8", &StudyRow::netLevelPremiumAt8, readDouble),
        {QLatin1String("targetProbability"),
         [](const StudyRow& row) { return doublesArray(row.targetProbability); },
         [](const QCborValue& value, const RowShape& shape, StudyRow& row) {
             return readDoubles(value, perTarget(shape), row.targetProbability);
         }},
        {QLatin1String("solvedPremium"),
         [](const StudyRow& row) {
             QCborArray array;
             for (const std::optional<double>& premium : row.solvedPremium)
                 array.append(premium ? QCborValue(*premium) : QCborValue(nullptr));
             return array;
         },
         [](const QCborValue& value, const RowShape& shape, StudyRow& row) {
             if (!value.isArray() || !perTarget(shape).allows(value.toArray().size()))
                 return false;
             QList<std::optional<double>> premiums;
             for (const QCborValue& element : value.toArray()) {
                 if (!element.isDouble() && !element.isNull())
                     return false;
                 premiums.append(element.isNull() ? std::nullopt
                                                  : std::optional(element.toDouble()));
             }
             row.solvedPremium = std::move(premiums);
             return true;
         }},
        scalarField("probabilityBenefitPaid", &StudyRow::probabilityBenefitPaid, readDouble),
        scalarField("earliestLapseYear", &StudyRow::earliestLapseYear, readInt),
        {QLatin1String("peakLapseWindow"),
         [](const StudyRow& row) {
             return QCborArray{row.peakLapseWindow.first, row.peakLapseWindow.second};
         },
         [](const QCborValue& value, const RowShape&, StudyRow& row) {
             const QCborArray window = value.toArray();
             return value.isArray() && window.size() == 2 &&
                    readInt(window.at(0), row.peakLapseWindow.first) &&
                    readInt(window.at(1), row.peakLapseWindow.second);
         }},
        {QLatin1String("inForceFraction"),
         [](const StudyRow& row) { return doublesArray(row.inForceFraction); },
         [](const QCborValue& value, const RowShape& shape, StudyRow& row) {
             return readDoubles(value, perYear(shape), row.inForceFraction);
         }},
        bandField("fundBand", &StudyRow::fundBand),
        bandField("marginBand", &StudyRow::marginBand),
    };
}

const std::vector<RowField>& rowFields() {
    static const std::vector<RowField> fields = makeRowFields();
    return fields;
}

} // namespace

QCborMap rowToCbor(const StudyRow& row) {
    QCborMap map;
    for (const RowField& field : rowFields())
        map.insert(field.key, field.write(row));
    return map;
}

QString rowFromCbor(const QCborMap& map, const RowShape& shape, StudyRow& row) {
    for (const RowField& field : rowFields()) {
        if (!field.read(map.value(field.key), shape, row))
            return field.key;
    }
    return {};
}

} // namespace kivo::grid
