#include "storage/chunk_columns.h"

#include "analysis/study_row_columns.h"

#include <type_traits>
#include <variant>

namespace kivo::storage::chunk {

namespace {

using kivo::analysis::RowField;

template <typename T> Kind kindOf() {
    if constexpr (std::is_same_v<T, int>)
        return Kind::Int32;
    else if constexpr (std::is_same_v<T, double>)
        return Kind::Double;
    else if constexpr (std::is_same_v<T, QString>)
        return Kind::Text;
    else if constexpr (std::is_same_v<T, QStringList>)
        return Kind::TextList;
    else
        return Kind::DoubleList; // every other member is a list of reals
}

template <typename T> void fillCell(const T& value, Cell& cell) {
    if constexpr (std::is_same_v<T, int>)
        cell.integer = value;
    else if constexpr (std::is_same_v<T, double>)
        cell.real = value;
    else if constexpr (std::is_same_v<T, QString>)
        cell.text = value.toUtf8();
    else if constexpr (std::is_same_v<T, QStringList>) {
        cell.texts.clear();
        for (const QString& text : value)
            cell.texts.push_back(text.toUtf8());
    } else
        cell.reals.assign(value.begin(), value.end());
}

// The pair, then every column of the row in its own order.
std::vector<Column<RowRecord>> makeRowColumns() {
    std::vector<Column<RowRecord>> columns{
        {QStringLiteral("pair"), Kind::Int64,
         [](const RowRecord& r, Cell& cell) { cell.integer = r.pair; }}};
    for (const kivo::analysis::RowColumn& column : kivo::analysis::rowColumns()) {
        std::visit(
            [&]<typename T>(const RowField<T>& field) {
                columns.push_back(
                    {column.name, kindOf<T>(), [field](const RowRecord& r, Cell& cell) {
                         fillCell(field.of(*r.row), cell);
                     }});
            },
            column.field);
    }
    return columns;
}

std::vector<Column<SumRecord>> makeSumColumns() {
    return {
        {QStringLiteral("scenario"), Kind::Int64,
         [](const SumRecord& s, Cell& cell) { cell.integer = s.scenario; }},
        {QStringLiteral("sp_code"), Kind::Int32,
         [](const SumRecord& s, Cell& cell) { cell.integer = s.spCode; }},
        {QStringLiteral("trial"), Kind::Int32,
         [](const SumRecord& s, Cell& cell) { cell.integer = s.trial; }},
        {QStringLiteral("fund"), Kind::Int64List,
         [](const SumRecord& s, Cell& cell) { cell.integers = &s.fund; }},
        {QStringLiteral("margin"), Kind::Int64List,
         [](const SumRecord& s, Cell& cell) { cell.integers = &s.margin; }},
    };
}

// The scalar type of a kind, and for list kinds the type of their elements.
duckdb_type scalarType(Kind kind) {
    switch (kind) {
    case Kind::Int64:
    case Kind::Int64List:
        return DUCKDB_TYPE_BIGINT;
    case Kind::Int32:
        return DUCKDB_TYPE_INTEGER;
    case Kind::Double:
    case Kind::DoubleList:
        return DUCKDB_TYPE_DOUBLE;
    case Kind::Text:
    case Kind::TextList:
        return DUCKDB_TYPE_VARCHAR;
    }
    return DUCKDB_TYPE_INVALID;
}

bool isList(Kind kind) {
    return kind == Kind::DoubleList || kind == Kind::TextList || kind == Kind::Int64List;
}

} // namespace

QString sqlType(Kind kind) {
    switch (kind) {
    case Kind::Int64:
        return QStringLiteral("BIGINT");
    case Kind::Int32:
        return QStringLiteral("INTEGER");
    case Kind::Double:
        return QStringLiteral("DOUBLE");
    case Kind::Text:
        return QStringLiteral("VARCHAR");
    case Kind::DoubleList:
        return QStringLiteral("DOUBLE[]");
    case Kind::TextList:
        return QStringLiteral("VARCHAR[]");
    case Kind::Int64List:
        return QStringLiteral("BIGINT[]");
    }
    return QString();
}

duckdb_logical_type logicalType(Kind kind) {
    const duckdb_type scalar = scalarType(kind);
    if (scalar == DUCKDB_TYPE_INVALID)
        return nullptr;
    duckdb_logical_type type = duckdb_create_logical_type(scalar);
    if (!isList(kind))
        return type;
    duckdb_logical_type list = duckdb_create_list_type(type);
    duckdb_destroy_logical_type(&type);
    return list;
}

bool hasKind(duckdb_vector vector, Kind kind) {
    duckdb_logical_type type = duckdb_vector_get_column_type(vector);
    bool matches = false;
    if (isList(kind)) {
        if (duckdb_get_type_id(type) == DUCKDB_TYPE_LIST) {
            duckdb_logical_type child = duckdb_list_type_child_type(type);
            matches = duckdb_get_type_id(child) == scalarType(kind);
            duckdb_destroy_logical_type(&child);
        }
    } else {
        matches = duckdb_get_type_id(type) == scalarType(kind);
    }
    duckdb_destroy_logical_type(&type);
    return matches;
}

const std::vector<Column<RowRecord>>& rowColumns() {
    static const std::vector<Column<RowRecord>> columns = makeRowColumns();
    return columns;
}

const std::vector<Column<SumRecord>>& sumColumns() {
    static const std::vector<Column<SumRecord>> columns = makeSumColumns();
    return columns;
}

} // namespace kivo::storage::chunk
