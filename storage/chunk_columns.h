#pragma once

#include "analysis/study_row.h"
#include "storage/column_kind.h"
#include "storage/duck_chunk_appender.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <duckdb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// The columns of the two chunk files, shared by the chunk writer and reader of this library.
namespace kivo::storage::chunk {

using Kind = ColumnKind;
using storage::hasKind;
using storage::logicalType;
using storage::sqlType;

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

// A record of the sums file: the cells of one trial of one block, which the caller keeps alive
// (they are written from where they lie, not copied).
struct SumRecord {
    std::int64_t scenario = 0;
    std::int32_t spCode = 0;
    std::int32_t trial = 0;
    std::span<const std::int64_t> fund;
    std::span<const std::int64_t> margin;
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
