#pragma once

#include "analysis/study_row.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <duckdb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The columns of the two chunk files, shared by the chunk writer and reader of this library.
namespace kivo::storage::chunk {

enum class Kind {
    Int64,      // BIGINT
    Int32,      // INTEGER
    Double,     // DOUBLE
    Text,       // VARCHAR
    DoubleList, // DOUBLE[]
    TextList,   // VARCHAR[]
    Int64List,  // BIGINT[]
};

// The type of a column of `kind` in CREATE TABLE.
QString sqlType(Kind kind);

// The DuckDB logical type of a column of `kind`, to be destroyed by the caller; null for a value
// outside the seven kinds.
duckdb_logical_type logicalType(Kind kind);

// Whether `vector` holds values of `kind`; files from other machines are checked with it.
bool hasKind(duckdb_vector vector, Kind kind);

// The value of one column for one record.
struct Cell {
    std::int64_t integer = 0; // Int64 and Int32
    double real = 0.0;
    QByteArray text; // UTF-8
    std::vector<std::optional<double>> reals;
    std::vector<QByteArray> texts;
    const std::vector<std::int64_t>* integers = nullptr; // owned by the source record
};

template <typename Source> struct Column {
    QString name;
    Kind kind = Kind::Int64;
    std::function<void(const Source&, Cell&)> fill;
};

// A record of the rows file: one pair and its row, which the caller keeps alive.
struct RowRecord {
    std::int64_t pair = 0;
    const kivo::analysis::StudyRow* row = nullptr;
};

// A record of the sums file: the cells of one trial of one block.
struct SumRecord {
    std::int64_t scenario = 0;
    std::int32_t spCode = 0;
    std::int32_t trial = 0;
    std::vector<std::int64_t> fund;
    std::vector<std::int64_t> margin;
};

// The 33 columns of the rows file, in file order.
const std::vector<Column<RowRecord>>& rowColumns();

// The 5 columns of the sums file, in file order.
const std::vector<Column<SumRecord>>& sumColumns();

// The names of `columns`, each in double quotes, joined by ", ": a SELECT list.
template <typename Source> QString quotedNames(const std::vector<Column<Source>>& columns) {
    QStringList names;
    for (const Column<Source>& column : columns)
        names.append(QLatin1Char('"') + column.name + QLatin1Char('"'));
    return names.join(QStringLiteral(", "));
}

} // namespace kivo::storage::chunk
