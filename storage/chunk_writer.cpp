#include "storage/chunk_writer.h"

#include "storage/chunk_columns.h"
#include "storage/duck_appender.h"
#include "storage/duck_session.h"
#include "storage/parquet_copy.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace kivo::storage {

namespace {

using namespace chunk;

// Writes the list cells of one block of records into `vector` and its child vector.
void fillListVector(duckdb_vector vector, Kind kind, const std::vector<Cell>& cells) {
    const auto count = [kind](const Cell& cell) -> idx_t {
        switch (kind) {
        case Kind::DoubleList:
            return cell.reals.size();
        case Kind::TextList:
            return cell.texts.size();
        default:
            return cell.integers ? cell.integers->size() : 0;
        }
    };
    idx_t total = 0;
    for (const Cell& cell : cells)
        total += count(cell);
    duckdb_list_vector_reserve(vector, total);
    duckdb_list_vector_set_size(vector, total);

    duckdb_vector child = duckdb_list_vector_get_child(vector);
    auto* entries = static_cast<duckdb_list_entry*>(duckdb_vector_get_data(vector));
    void* childData = duckdb_vector_get_data(child);
    uint64_t* childValidity = nullptr;
    idx_t offset = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Cell& cell = cells[i];
        const idx_t length = count(cell);
        entries[i] = duckdb_list_entry{offset, length};
        switch (kind) {
        case Kind::DoubleList:
            for (idx_t k = 0; k < length; ++k) {
                const std::optional<double>& value = cell.reals[k];
                if (value) {
                    static_cast<double*>(childData)[offset + k] = *value;
                    continue;
                }
                if (!childValidity) {
                    duckdb_vector_ensure_validity_writable(child);
                    childValidity = duckdb_vector_get_validity(child);
                }
                duckdb_validity_set_row_invalid(childValidity, offset + k);
            }
            break;
        case Kind::TextList:
            for (idx_t k = 0; k < length; ++k) {
                const QByteArray& text = cell.texts[k];
                duckdb_vector_assign_string_element_len(child, offset + k, text.constData(),
                                                        idx_t(text.size()));
            }
            break;
        default:
            if (length > 0)
                std::memcpy(static_cast<std::int64_t*>(childData) + offset, cell.integers->data(),
                            length * sizeof(std::int64_t));
        }
        offset += length;
    }
}

template <typename Source>
void fillVector(duckdb_vector vector, const Column<Source>& column, const Source* records,
                idx_t count) {
    Cell cell;
    void* data = duckdb_vector_get_data(vector);
    switch (column.kind) {
    case Kind::Int64:
        for (idx_t i = 0; i < count; ++i) {
            column.fill(records[i], cell);
            static_cast<std::int64_t*>(data)[i] = cell.integer;
        }
        return;
    case Kind::Int32:
        for (idx_t i = 0; i < count; ++i) {
            column.fill(records[i], cell);
            static_cast<std::int32_t*>(data)[i] = static_cast<std::int32_t>(cell.integer);
        }
        return;
    case Kind::Double:
        for (idx_t i = 0; i < count; ++i) {
            column.fill(records[i], cell);
            static_cast<double*>(data)[i] = cell.real;
        }
        return;
    case Kind::Text:
        for (idx_t i = 0; i < count; ++i) {
            column.fill(records[i], cell);
            duckdb_vector_assign_string_element_len(vector, i, cell.text.constData(),
                                                    idx_t(cell.text.size()));
        }
        return;
    case Kind::DoubleList:
    case Kind::TextList:
    case Kind::Int64List:
        break;
    }
    std::vector<Cell> cells(count);
    for (idx_t i = 0; i < count; ++i)
        column.fill(records[i], cells[i]);
    fillListVector(vector, column.kind, cells);
}

// Appends `records` a data chunk at a time, written straight into the column vectors.
template <typename Source>
Status appendRecords(DuckAppender& appender, const std::vector<Column<Source>>& columns,
                     const std::vector<Source>& records) {
    std::vector<duckdb_logical_type> types;
    for (const Column<Source>& column : columns)
        types.push_back(logicalType(column.kind));
    const idx_t blockSize = duckdb_vector_size();

    Status status;
    for (std::size_t first = 0; first < records.size() && status.ok(); first += blockSize) {
        const idx_t count = std::min<idx_t>(blockSize, records.size() - first);
        duckdb_data_chunk chunk = duckdb_create_data_chunk(types.data(), types.size());
        for (std::size_t c = 0; c < columns.size(); ++c)
            fillVector(duckdb_data_chunk_get_vector(chunk, c), columns[c], &records[first], count);
        duckdb_data_chunk_set_size(chunk, count);
        if (duckdb_append_data_chunk(appender.handle(), chunk) != DuckDBSuccess)
            status = Status::failure(QStringLiteral("DuckDB: %1").arg(appender.errorText()));
        duckdb_destroy_data_chunk(&chunk);
    }
    for (duckdb_logical_type& type : types)
        duckdb_destroy_logical_type(&type);
    if (status.ok() && duckdb_appender_flush(appender.handle()) != DuckDBSuccess)
        status = Status::failure(QStringLiteral("DuckDB: %1").arg(appender.errorText()));
    return status;
}

template <typename Source>
Status writeTable(DuckSession& session, const QString& name,
                  const std::vector<Column<Source>>& columns, const std::vector<Source>& records) {
    QStringList definitions;
    for (const Column<Source>& column : columns)
        definitions.append(QStringLiteral("\"%1\" %2").arg(column.name, sqlType(column.kind)));
    const Status created = session.exec(QStringLiteral("CREATE TABLE \"%1\" (%2)")
                                            .arg(name, definitions.join(QStringLiteral(", "))));
    if (!created.ok())
        return created;

    DuckAppender appender(session, name);
    if (!appender.isValid())
        return Status::failure(QStringLiteral("DuckDB: cannot append to %1.").arg(name));
    return appendRecords(appender, columns, records);
}

std::vector<RowRecord> rowRecords(const kivo::analysis::StudyPartial& partial) {
    std::vector<RowRecord> records;
    records.reserve(std::size_t(partial.rows.size()));
    for (qsizetype i = 0; i < partial.rows.size(); ++i)
        records.push_back({partial.first + i, &partial.rows[i]});
    return records;
}

// One record per trial of every block, blocks in key order; a block without trials has none.
std::vector<SumRecord> sumRecords(const kivo::analysis::BatchSums& sums) {
    std::vector<SumRecord> records;
    for (const auto& [key, block] : sums.blocks) {
        for (std::uint64_t t = 0; t < block.trials; ++t) {
            const auto from = std::ptrdiff_t(t * block.years);
            const auto to = std::ptrdiff_t((t + 1) * block.years);
            records.push_back({key.scenario,
                               std::int32_t(key.spCode),
                               std::int32_t(t),
                               {block.fund.begin() + from, block.fund.begin() + to},
                               {block.margin.begin() + from, block.margin.begin() + to}});
        }
    }
    return records;
}

} // namespace

Status writeChunk(const kivo::analysis::StudyPartial& partial, const ChunkFiles& files) {
    if (partial.rows.size() != partial.end - partial.first)
        return Status::failure(QStringLiteral("A chunk needs one row per pair."));

    const QString folder = QFileInfo(files.rowsPath).absolutePath();
    if (!QDir().mkpath(folder))
        return Status::failure(
            QStringLiteral("Cannot create %1.").arg(QDir::toNativeSeparators(folder)));

    DuckSession session;
    if (!session.error().isEmpty())
        return Status::failure(session.error());

    Status status = writeTable(session, QStringLiteral("rows"), rowColumns(), rowRecords(partial));
    if (status.ok())
        status =
            writeTable(session, QStringLiteral("sums"), sumColumns(), sumRecords(partial.sums));
    if (status.ok())
        status = copyToParquet(session, QStringLiteral("rows"), files.rowsPath);
    if (status.ok())
        status = copyToParquet(session, QStringLiteral("sums"), files.sumsPath);
    return status;
}

} // namespace kivo::storage
