#include "storage/duck_chunks.h"

#include "storage/duck_session.h"

namespace kivo::storage {

ColumnView::ColumnView(duckdb_vector column)
    : vector(column), validity(column ? duckdb_vector_get_validity(column) : nullptr) {}

bool ColumnView::isNull(idx_t row) const {
    return validity && !duckdb_validity_row_is_valid(validity, row);
}

QString ColumnView::textAt(idx_t row) const {
    auto* value = const_cast<duckdb_string_t*>(data<duckdb_string_t>() + row);
    return QString::fromUtf8(duckdb_string_t_data(value),
                             qsizetype(duckdb_string_t_length(*value)));
}

ColumnView ColumnView::child() const {
    return ColumnView(duckdb_list_vector_get_child(vector));
}

std::vector<double> ColumnView::doubles(idx_t row) const {
    if (isNull(row))
        return {};
    const duckdb_list_entry entry = listEntry(row);
    const double* values = child().data<double>() + entry.offset;
    return std::vector<double>(values, values + entry.length);
}

bool ColumnView::hasNullElement(idx_t row) const {
    if (isNull(row))
        return false;
    const ColumnView elements = child();
    if (!elements.validity)
        return false;
    const duckdb_list_entry entry = listEntry(row);
    for (idx_t k = 0; k < entry.length; ++k) {
        if (elements.isNull(entry.offset + k))
            return true;
    }
    return false;
}

Status forEachDataChunk(DuckSession& session, const QString& sql,
                        const DataChunkCallback& callback) {
    duckdb_result result;
    if (duckdb_query(session.connection(), sql.toUtf8().constData(), &result) != DuckDBSuccess) {
        const QString failure = duckDbError(&result);
        duckdb_destroy_result(&result);
        return Status::failure(failure);
    }
    const idx_t columnCount = duckdb_column_count(&result);
    Status status;
    while (status.ok()) {
        duckdb_data_chunk chunk = duckdb_fetch_chunk(result);
        if (!chunk)
            break;
        std::vector<ColumnView> columns;
        columns.reserve(columnCount);
        for (idx_t c = 0; c < columnCount; ++c)
            columns.emplace_back(duckdb_data_chunk_get_vector(chunk, c));
        status = callback(columns, duckdb_data_chunk_get_size(chunk));
        duckdb_destroy_data_chunk(&chunk);
    }
    duckdb_destroy_result(&result);
    return status;
}

} // namespace kivo::storage
