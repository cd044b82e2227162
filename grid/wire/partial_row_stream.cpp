/*
 * Writes and reads a row's CBOR map directly as bytes, one member after another in the order of
 * analysis::rowMembers(). The keys are encoded once, then copied out when writing and compared as
 * bytes when reading, so a map with the same content in another order is refused. std::visit on a
 * member's field picks the put or take overload for its type, and each take must accept just what
 * the matching put writes. A failed read can leave the row partly filled.
 */
#include "grid/wire/partial_row_stream.h"

#include "analysis/study_row_columns.h"
#include "engine/percentile_band.h"

#include <array>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace kivo::grid {

namespace {

using analysis::StudyRow;

// The row's keys, encoded once.
const std::vector<QByteArray>& memberKeys() {
    // Entry i is the key of rowMembers()[i]; writeRow and readRow index both lists with the same
    // i. The keys are made on the first call, so the member table must not change afterwards.
    static const std::vector<QByteArray> keys = [] {
        std::vector<QByteArray> made;
        for (const analysis::RowMember& member : analysis::rowMembers())
            made.push_back(encodedText(member.key));
        return made;
    }();
    return keys;
}

const std::array<QByteArray, 5>& encodedBandKeys() {
    // Made from bandKeys(), so the tree form and the byte form share one spelling of the levels.
    static const std::array<QByteArray, 5> keys = [] {
        std::array<QByteArray, 5> made;
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = encodedText(bandKeys()[i]);
        return made;
    }();
    return keys;
}

// One encoding per member type, as rowToCbor's.

void put(CborWriter& writer, int value) {
    writer.integer(value);
}

void put(CborWriter& writer, double value) {
    writer.real(value);
}

void put(CborWriter& writer, const QString& value) {
    writer.text(value);
}

void put(CborWriter& writer, const QStringList& values) {
    // The count goes out ahead of the elements, so exactly that many must follow; otherwise a
    // reader would take the next key for an element, or an element for a key.
    writer.startArray(values.size());
    for (const QString& value : values)
        writer.text(value);
}

template <typename Values> void putReals(CborWriter& writer, const Values& values) {
    writer.startArray(values.size());
    for (const double value : values)
        writer.real(value);
}

void put(CborWriter& writer, const std::vector<double>& values) {
    putReals(writer, values);
}

void put(CborWriter& writer, const QList<double>& values) {
    putReals(writer, values);
}

void put(CborWriter& writer, const QList<std::optional<double>>& values) {
    // An empty element still takes its place as a null, which keeps the later ones at the position
    // of their testing point.
    writer.startArray(values.size());
    for (const std::optional<double>& value : values) {
        if (value)
            writer.real(*value);
        else
            writer.null();
    }
}

void put(CborWriter& writer, const std::pair<int, int>& pair) {
    writer.startArray(2);
    writer.integer(pair.first);
    writer.integer(pair.second);
}

void put(CborWriter& writer, const engine::Band& band) {
    // The announced entry count has to equal the number of key and list pairs the loop writes, and
    // take for a band demands the same count.
    writer.startMap(engine::kBandLevels.size());
    for (std::size_t i = 0; i < engine::kBandLevels.size(); ++i) {
        writer.encoded(encodedBandKeys()[i]);
        putReals(writer, band.*engine::kBandLevels[i].values);
    }
}

// One reading per member type, with rowFromCbor's checks; false leaves `out` unspecified.

bool take(CborReader& reader, const RowShape&, int& out) {
    std::int64_t value = 0;
    // Compared as 64 bits before narrowing: 2147483647 passes, and 2147483648 is refused instead
    // of wrapping to a negative number.
    if (!reader.integer(value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(value);
    return true;
}

bool take(CborReader& reader, const RowShape&, double& out) {
    return reader.real(out);
}

bool take(CborReader& reader, const RowShape&, QString& out) {
    return reader.text(out);
}

// Its length is the sender's to choose, so no room is made for it ahead.
bool take(CborReader& reader, const RowShape&, QStringList& out) {
    quint64 size = 0;
    if (!reader.array(size))
        return false;
    // `out` may hold texts from an earlier use. Elements are then added one at a time, so a huge
    // claimed size grows the list no further than the first text that fails to read.
    out.clear();
    for (quint64 i = 0; i < size; ++i) {
        if (!reader.text(out.emplace_back()))
            return false;
    }
    return true;
}

// `allows` judges the length of the list before room is made for it.
template <typename Values, typename Allows>
bool takeReals(CborReader& reader, Allows allows, Values& out) {
    quint64 size = 0;
    // `size` comes straight from the input, so it must pass `allows` before the cast and the
    // resize below. With 40 projection years, a list announcing 41 values or several billion ends
    // here with no memory taken.
    if (!reader.array(size) || !allows(size))
        return false;
    out.resize(static_cast<qsizetype>(size));
    for (double& value : out) {
        if (!reader.real(value))
            return false;
    }
    return true;
}

bool take(CborReader& reader, const RowShape& shape, std::vector<double>& out) {
    return takeReals(
        reader, [&](quint64 size) { return shape.allowsPerYear(size); }, out);
}

bool take(CborReader& reader, const RowShape& shape, QList<double>& out) {
    return takeReals(
        reader, [&](quint64 size) { return shape.allowsPerTarget(size); }, out);
}

bool take(CborReader& reader, const RowShape& shape, QList<std::optional<double>>& out) {
    quint64 size = 0;
    if (!reader.array(size) || !shape.allowsPerTarget(size))
        return false;
    out.resize(static_cast<qsizetype>(size));
    for (std::optional<double>& value : out) {
        double real = 0.0;
        // The null is tried first and the real after it, so reader.null() has to leave the reader
        // in place when the next item is something else. reset() matters because resize keeps the
        // values of elements that were already there.
        if (reader.null())
            value.reset();
        else if (reader.real(real))
            value = real;
        else
            return false;
    }
    return true;
}

bool take(CborReader& reader, const RowShape& shape, std::pair<int, int>& out) {
    quint64 size = 0;
    // The size is settled before either number is read. In [1, 2, 3] the third number would
    // otherwise remain in the input and be met where the next key is expected.
    return reader.array(size) && size == 2 && take(reader, shape, out.first) &&
           take(reader, shape, out.second);
}

bool take(CborReader& reader, const RowShape& shape, engine::Band& out) {
    quint64 entries = 0;
    // Stricter than the tree form, which ignores additional keys in a band: here another count is
    // refused, and rowFromCbor can still accept such a map.
    if (!reader.map(entries) || entries != engine::kBandLevels.size())
        return false;
    for (std::size_t i = 0; i < engine::kBandLevels.size(); ++i) {
        if (!reader.match(encodedBandKeys()[i]) ||
            !takeReals(
                reader, [&](quint64 size) { return shape.allowsPerYear(size); },
                out.*engine::kBandLevels[i].values))
            return false;
    }
    return true;
}

} // namespace

void writeRow(CborWriter& writer, const StudyRow& row) {
    const std::vector<analysis::RowMember>& members = analysis::rowMembers();
    // The entry count precedes the members, and readRow compares it with the size of its own
    // member table.
    writer.startMap(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        writer.encoded(memberKeys()[i]);
        std::visit([&](const auto& field) { put(writer, field.of(row)); }, members[i].field);
    }
}

bool readRow(CborReader& reader, const RowShape& shape, StudyRow& row) {
    const std::vector<analysis::RowMember>& members = analysis::rowMembers();
    quint64 entries = 0;
    // A row with one key more or fewer is turned away before any member is read. For an additional
    // key that is no final verdict, since rowFromCbor ignores unknown ones.
    if (!reader.map(entries) || entries != members.size())
        return false;
    for (std::size_t i = 0; i < members.size(); ++i) {
        // The key must match before its value is read, because the position in the table alone
        // decides the type that take expects.
        if (!reader.match(memberKeys()[i]) ||
            !std::visit([&](const auto& field) { return take(reader, shape, field.in(row)); },
                        members[i].field))
            return false;
    }
    // A row's trials are those of its pair's scenario.
    return row.trials == shape.trials;
}

QByteArray encodedText(const QString& text) {
    // Going through CborWriter gives the same bytes as writer.text() would at the point of use, so
    // a stored key can be copied or compared whole.
    CborWriter writer;
    writer.text(text);
    return writer.take();
}

} // namespace kivo::grid
