#include "storage/duck_chunk_appender.h"

#include "storage/duck_appender.h"

#include <algorithm>
#include <cstring>

namespace kivo::storage {

namespace {

// Writes the list cells of one block of records into `vector` and its child vector.
void fillListVector(duckdb_vector vector, ColumnKind kind, const std::vector<Cell>& cells) {
    const auto count = [kind](const Cell& cell) -> idx_t {
        switch (kind) {
        case ColumnKind::DoubleList:
            return cell.reals.size();
        case ColumnKind::TextList:
            return cell.texts.size();
        default:
            return cell.integers.size();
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
        case ColumnKind::DoubleList:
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
        case ColumnKind::TextList:
            for (idx_t k = 0; k < length; ++k) {
                const QByteArray& text = cell.texts[k];
                duckdb_vector_assign_string_element_len(child, offset + k, text.constData(),
                                                        idx_t(text.size()));
            }
            break;
        default:
            if (length > 0)
                std::memcpy(static_cast<std::int64_t*>(childData) + offset, cell.integers.data(),
                            length * sizeof(std::int64_t));
        }
        offset += length;
    }
}

// Marks the value at `row` of a scalar vector as NULL.
void setNull(duckdb_vector vector, idx_t row) {
    duckdb_vector_ensure_validity_writable(vector);
    duckdb_validity_set_row_invalid(duckdb_vector_get_validity(vector), row);
}

// Writes `count` values of column `column`, from record `first` on, into `vector`.
void fillVector(duckdb_vector vector, ColumnKind kind, std::size_t column, std::size_t first,
                idx_t count, const CellFill& fill) {
    void* data = duckdb_vector_get_data(vector);
    if (kind == ColumnKind::DoubleList || kind == ColumnKind::TextList ||
        kind == ColumnKind::Int64List) {
        std::vector<Cell> cells(count);
        for (idx_t i = 0; i < count; ++i)
            fill(column, first + i, cells[i]);
        fillListVector(vector, kind, cells);
        return;
    }
    Cell cell;
    for (idx_t i = 0; i < count; ++i) {
        cell.null = false;
        fill(column, first + i, cell);
        if (cell.null) {
            setNull(vector, i);
            continue;
        }
        switch (kind) {
        case ColumnKind::Int64:
            static_cast<std::int64_t*>(data)[i] = cell.integer;
            break;
        case ColumnKind::Int32:
            static_cast<std::int32_t*>(data)[i] = static_cast<std::int32_t>(cell.integer);
            break;
        case ColumnKind::Double:
            static_cast<double*>(data)[i] = cell.real;
            break;
        case ColumnKind::Text:
            duckdb_vector_assign_string_element_len(vector, i, cell.text.constData(),
                                                    idx_t(cell.text.size()));
            break;
        case ColumnKind::Boolean:
            static_cast<bool*>(data)[i] = cell.integer != 0;
            break;
        case ColumnKind::Timestamp:
            static_cast<duckdb_timestamp*>(data)[i] = duckdb_timestamp{cell.integer};
            break;
        case ColumnKind::DoubleList:
        case ColumnKind::TextList:
        case ColumnKind::Int64List:
            break;
        }
    }
}

} // namespace

void fillDataChunk(duckdb_data_chunk chunk, const std::vector<ColumnKind>& kinds,
                   std::size_t first, std::size_t rows, const CellFill& fill) {
    for (std::size_t c = 0; c < kinds.size(); ++c)
        fillVector(duckdb_data_chunk_get_vector(chunk, c), kinds[c], c, first, rows, fill);
    duckdb_data_chunk_set_size(chunk, rows);
}

Status appendInDataChunks(DuckAppender& appender, const std::vector<ColumnKind>& kinds,
                          std::size_t count, const CellFill& fill) {
    std::vector<duckdb_logical_type> types;
    for (const ColumnKind kind : kinds)
        types.push_back(logicalType(kind));
    const idx_t blockSize = duckdb_vector_size();

    Status status;
    for (std::size_t first = 0; first < count && status.ok(); first += blockSize) {
        const idx_t rows = std::min<idx_t>(blockSize, count - first);
        duckdb_data_chunk chunk = duckdb_create_data_chunk(types.data(), types.size());
        fillDataChunk(chunk, kinds, first, rows, fill);
        if (duckdb_append_data_chunk(appender.handle(), chunk) != DuckDBSuccess)
            status = Status::failure(appender.errorText());
        duckdb_destroy_data_chunk(&chunk);
    }
    for (duckdb_logical_type& type : types)
        duckdb_destroy_logical_type(&type);
    return status;
}

} // namespace kivo::storage
