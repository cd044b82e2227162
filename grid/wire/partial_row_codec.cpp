/*
 * Turns one study row into a CBOR map and back, driven by the member table that
 * analysis::rowMembers() gives. Both directions visit a member's field variant, so its C++ type
 * picks the encode or decode overload, and a new member type needs one of each. Decoding checks
 * the type, and for lists of reals the length the RowShape allows, and stops at the first member
 * that fails. The byte form in partial_row_stream.cpp follows the same encodings and limits, so
 * the two have to change together.
 */
#include "grid/wire/partial_row_codec.h"

#include "analysis/band_json.h"
#include "analysis/study_row_columns.h"
#include "engine/percentile_band.h"

#include <QCborArray>

#include <array>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace kivo::grid {

namespace {

using analysis::StudyRow;

// One encoding per member type. Every real is a CBOR double, so -0.0 and NaN payloads travel
// unchanged; a missing solved premium is null.

QCborValue encode(int value) {
    return value;
}

QCborValue encode(double value) {
    return value;
}

QCborValue encode(const QString& value) {
    return value;
}

QCborValue encode(const QStringList& values) {
    return QCborArray::fromStringList(values);
}

// The elements are appended as double, so a whole number such as 1.0 is still stored as a CBOR
// double; readDoubles refuses a list that holds an integer.
template <typename Values> QCborArray doublesArray(const Values& values) {
    QCborArray array;
    for (const double value : values)
        array.append(value);
    return array;
}

QCborValue encode(const std::vector<double>& values) {
    return doublesArray(values);
}

QCborValue encode(const QList<double>& values) {
    return doublesArray(values);
}

QCborValue encode(const QList<std::optional<double>>& values) {
    QCborArray array;
    for (const std::optional<double>& value : values)
        array.append(value ? QCborValue(*value) : QCborValue(nullptr));
    return array;
}

QCborValue encode(const std::pair<int, int>& pair) {
    return QCborArray{pair.first, pair.second};
}

// Each entry of kBandLevels holds a pointer to the Band member with that level's values, and
// bandKeys() is built in the same order, so one index serves both.
QCborValue encode(const engine::Band& band) {
    QCborMap map;
    for (std::size_t i = 0; i < engine::kBandLevels.size(); ++i)
        map.insert(bandKeys()[i], doublesArray(band.*engine::kBandLevels[i].values));
    return map;
}

// One check and reading per member type; false leaves `out` unspecified.

bool decode(const QCborValue& value, const RowShape&, int& out) {
    // The range is tested on the 64-bit value before the cast: 2147483648 is refused here, where
    // narrowing it would give -2147483648.
    if (!value.isInteger() || value.toInteger() < std::numeric_limits<int>::min() ||
        value.toInteger() > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(value.toInteger());
    return true;
}

bool decode(const QCborValue& value, const RowShape&, double& out) {
    if (!value.isDouble())
        return false;
    out = value.toDouble();
    return true;
}

bool decode(const QCborValue& value, const RowShape&, QString& out) {
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool decode(const QCborValue& value, const RowShape&, QStringList& out) {
    if (!value.isArray())
        return false;
    // Gathered in a local list, so that a wrong element in the middle leaves `out` as it was.
    QStringList texts;
    for (const QCborValue& element : value.toArray()) {
        if (!element.isString())
            return false;
        texts.append(element.toString());
    }
    out = std::move(texts);
    return true;
}

// `allows` judges the length of the list.
template <typename Values, typename Allows>
bool readDoubles(const QCborValue& value, Allows allows, Values& out) {
    if (!value.isArray())
        return false;
    const QCborArray array = value.toArray();
    // The length is judged before room is reserved or an element is copied, so an overlong list
    // costs nothing further.
    if (!allows(array.size()))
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

bool decode(const QCborValue& value, const RowShape& shape, std::vector<double>& out) {
    return readDoubles(
        value, [&](qsizetype size) { return shape.allowsPerYear(size); }, out);
}

bool decode(const QCborValue& value, const RowShape& shape, QList<double>& out) {
    return readDoubles(
        value, [&](qsizetype size) { return shape.allowsPerTarget(size); }, out);
}

bool decode(const QCborValue& value, const RowShape& shape, QList<std::optional<double>>& out) {
    // With three testing points, [0.1, null, 0.3] is taken and its second element becomes empty,
    // while [0.1, 0.3] is refused because the positions could no longer be matched to the points.
    if (!value.isArray() || !shape.allowsPerTarget(value.toArray().size()))
        return false;
    QList<std::optional<double>> values;
    for (const QCborValue& element : value.toArray()) {
        if (!element.isDouble() && !element.isNull())
            return false;
        values.append(element.isNull() ? std::nullopt : std::optional(element.toDouble()));
    }
    out = std::move(values);
    return true;
}

bool decode(const QCborValue& value, const RowShape& shape, std::pair<int, int>& out) {
    // toArray() on a value of another type gives an empty array, so calling it ahead of the
    // isArray() test does no harm. When the second number fails, the first has already been
    // written to `out`.
    const QCborArray pair = value.toArray();
    return value.isArray() && pair.size() == 2 && decode(pair.at(0), shape, out.first) &&
           decode(pair.at(1), shape, out.second);
}

bool decode(const QCborValue& value, const RowShape& shape, engine::Band& out) {
    if (!value.isMap())
        return false;
    const QCborMap map = value.toMap();
    engine::Band band;
    // A level missing from the map reads as an undefined value, which readDoubles refuses as no
    // array. Keys other than the five levels are not looked at.
    for (std::size_t i = 0; i < engine::kBandLevels.size(); ++i) {
        if (!readDoubles(
                map.value(bandKeys()[i]), [&](qsizetype size) { return shape.allowsPerYear(size); },
                band.*engine::kBandLevels[i].values))
            return false;
    }
    out = std::move(band);
    return true;
}

} // namespace

const std::array<QString, 5>& bandKeys() {
    // Built on the first call and shared from then on. The size is fixed at five while the band
    // loops run to kBandLevels.size(), so the two counts must stay equal.
    static const std::array<QString, 5> keys = [] {
        std::array<QString, 5> made;
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = analysis::bandLevelKey(engine::kBandLevels[i].level);
        return made;
    }();
    return keys;
}

QCborMap rowToCbor(const StudyRow& row) {
    QCborMap map;
    for (const analysis::RowMember& member : analysis::rowMembers())
        std::visit([&](const auto& field) { map.insert(member.key, encode(field.of(row))); },
                   member.field);
    return map;
}

QString rowFromCbor(const QCborMap& map, const RowShape& shape, StudyRow& row) {
    for (const analysis::RowMember& member : analysis::rowMembers()) {
        // An absent key gives an undefined value, and no decode overload accepts one, so this
        // needs no separate test for presence. On a failure the members before this one are
        // already stored in `row`, which the caller should then discard.
        const QCborValue value = map.value(member.key);
        if (!std::visit([&](const auto& field) { return decode(value, shape, field.in(row)); },
                        member.field))
            return member.key;
    }
    // A row's trials are those of its pair's scenario.
    if (row.trials != shape.trials)
        return QStringLiteral("trials");
    return {};
}

} // namespace kivo::grid
