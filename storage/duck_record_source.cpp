/*
 * Lets DuckDB pull records out of a RecordSource through a table function. Registration hands the
 * engine a bare pointer to the source; bind then declares the columns from it, init sets up a
 * position for each scan, and produce fills one chunk per call from that position on. The source
 * itself is only read, so its records can be scanned again by another query.
 */
#include "storage/duck_record_source.h"

#include "storage/duck_session.h"

#include <algorithm>

namespace kivo::storage {

namespace {

// Where one scan of the function stands.
struct Scan {
    std::size_t next = 0;
};

const RecordSource& sourceOf(void* info) {
    return *static_cast<const RecordSource*>(info);
}

void bind(duckdb_bind_info info) {
    const RecordSource& source = sourceOf(duckdb_bind_get_extra_info(info));
    // The loop runs over names but also indexes kinds, so kinds needs an entry for every name.
    for (qsizetype c = 0; c < source.names.size(); ++c) {
        duckdb_logical_type type = logicalType(source.kinds[std::size_t(c)]);
        duckdb_bind_add_result_column(info, source.names[c].toUtf8().constData(), type);
        duckdb_destroy_logical_type(&type);
    }
}

void init(duckdb_init_info info) {
    // One thread, so that the records arrive in their order.
    duckdb_init_set_max_threads(info, 1);
    // DuckDB owns the Scan and calls the deleter when the scan ends; two scans therefore never
    // share a position.
    duckdb_init_set_init_data(info, new Scan, [](void* scan) { delete static_cast<Scan*>(scan); });
}

void produce(duckdb_function_info info, duckdb_data_chunk output) {
    const RecordSource& source = sourceOf(duckdb_function_get_extra_info(info));
    Scan& scan = *static_cast<Scan*>(duckdb_function_get_init_data(info));
    // next never passes count, so the unsigned subtraction cannot wrap. With a vector size of 2048
    // and 5000 records the calls give 2048, 2048, 904 and then 0 rows; an empty chunk ends the
    // scan.
    const std::size_t rows = std::min<std::size_t>(duckdb_vector_size(), source.count - scan.next);
    fillDataChunk(output, source.kinds, scan.next, rows, source.fill);
    scan.next += rows;
}

} // namespace

Status registerRecordSource(DuckSession& session, const QString& name,
                            const RecordSource& source) {
    duckdb_table_function function = duckdb_create_table_function();
    duckdb_table_function_set_name(function, name.toUtf8().constData());
    // The null deleter leaves ownership with the caller: DuckDB keeps the pointer and never frees
    // the source.
    duckdb_table_function_set_extra_info(function, const_cast<RecordSource*>(&source), nullptr);
    duckdb_table_function_set_bind(function, bind);
    duckdb_table_function_set_init(function, init);
    duckdb_table_function_set_function(function, produce);
    const duckdb_state registered = duckdb_register_table_function(session.connection(), function);
    duckdb_destroy_table_function(&function);
    if (registered != DuckDBSuccess)
        return Status::failure(QStringLiteral("DuckDB: cannot register %1.").arg(name));
    return Status::success();
}

} // namespace kivo::storage
