/*
 * Defines the column tables that describe both chunk files: each entry joins a name, a storage
 * kind and a function that fills a cell from a record. Row columns are derived from the analysis
 * library's own column list, with the field's C++ type choosing kind and cell member at compile
 * time. Sum columns are written out by hand.
 */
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

// Sets just the cell member that belongs to the type and leaves the others as they were, so a cell
// must be read according to its column's kind.
template <typename T> void fillCell(const T& value, Cell& cell) {
    if constexpr (std::is_same_v<T, int>)
        cell.integer = value;
    else if constexpr (std::is_same_v<T, double>)
        cell.real = value;
    else if constexpr (std::is_same_v<T, QString>)
        cell.text = value.toUtf8();
    else if constexpr (std::is_same_v<T, QStringList>) {
        // The cell may still hold an earlier record's texts, and push_back would add to them.
        cell.texts.clear();
        for (const QString& text : value)
            cell.texts.push_back(text.toUtf8());
    } else
        cell.reals.assign(value.begin(), value.end());
}

// The pair, then every column of the row in its own order.
std::vector<Column<RowRecord>> makeRowColumns() {
    // The pair must stay first: the chunk reader takes it from position 0 and decodes the
    // remaining fields from position 1 on.
    std::vector<Column<RowRecord>> columns{
        {QStringLiteral("pair"), Kind::Int64,
         [](const RowRecord& r, Cell& cell) { cell.integer = r.pair; }}};
    for (const kivo::analysis::RowColumn& column : kivo::analysis::rowColumns()) {
        std::visit(
            [&]<typename T>(const RowField<T>& field) {
                // The field is captured by value because the stored function outlives this visit.
                columns.push_back(
                    {column.name, kindOf<T>(), [field](const RowRecord& r, Cell& cell) {
                         fillCell(field.of(*r.row), cell);
                     }});
            },
            column.field);
    }
    return columns;
}

// This order must match SumColumnIndex in the chunk reader, which fetches values by position.
std::vector<Column<SumRecord>> makeSumColumns() {
    return {
        {QStringLiteral("scenario"), Kind::Int64,
         [](const SumRecord& s, Cell& cell) { cell.integer = s.scenario; }},
        {QStringLiteral("sp_code"), Kind::Int32,
         [](const SumRecord& s, Cell& cell) { cell.integer = s.spCode; }},
        {QStringLiteral("trial"), Kind::Int32,
         [](const SumRecord& s, Cell& cell) { cell.integer = s.trial; }},
        {QStringLiteral("fund"), Kind::Int64List,
         [](const SumRecord& s, Cell& cell) { cell.integers = s.fund; }},
        {QStringLiteral("margin"), Kind::Int64List,
         [](const SumRecord& s, Cell& cell) { cell.integers = s.margin; }},
    };
}

} // namespace

const std::vector<Column<RowRecord>>& rowColumns() {
    // Built once, on the first call, so the returned reference stays valid for readers that hold
    // on to it.
    static const std::vector<Column<RowRecord>> columns = makeRowColumns();
    return columns;
}

const std::vector<Column<SumRecord>>& sumColumns() {
    static const std::vector<Column<SumRecord>> columns = makeSumColumns();
    return columns;
}

} // namespace kivo::storage::chunk
