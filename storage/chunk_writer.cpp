#include "storage/chunk_writer.h"

#include "storage/chunk_columns.h"
#include "storage/duck_record_source.h"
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

// Rows per row group of the chunk files: a sums row of 50 years holds 800 bytes of cells, so the
// writer holds some 13 MB of a row group rather than the hundred it would at its default size.
constexpr int kRowGroupRows = 16384;

// Streams `records` through the table function `name` of the session into the Parquet file
// `path`, a data chunk at a time: the database never holds them all.
template <typename Source>
Status copyRecords(DuckSession& session, const QString& name,
                   const std::vector<Column<Source>>& columns, const std::vector<Source>& records,
                   const QString& path) {
    RecordSource source;
    for (const Column<Source>& column : columns) {
        source.names.append(column.name);
        source.kinds.push_back(column.kind);
    }
    source.count = records.size();
    source.fill = [&](std::size_t column, std::size_t record, Cell& cell) {
        columns[column].fill(records[record], cell);
    };
    if (Status registered = registerRecordSource(session, name, source); !registered.ok())
        return registered;
    return copyQueryToParquet(session, QStringLiteral("SELECT * FROM \"%1\"()").arg(name), path,
                              kRowGroupRows);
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
            const std::size_t from = t * block.years;
            records.push_back({key.scenario, std::int32_t(key.spCode), std::int32_t(t),
                               std::span(block.fund).subspan(from, block.years),
                               std::span(block.margin).subspan(from, block.years)});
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

    // The records stream in on one thread, which then does all the work: the database's other
    // threads would only look for tasks, taking cores from the study's other work, and each
    // would map a stack and an allocator arena that a worker's memory check does not count.
    DuckSession session(1);
    if (!session.error().isEmpty())
        return Status::failure(session.error());

    Status status = copyRecords(session, QStringLiteral("rows"), rowColumns(),
                                rowRecords(partial), files.rowsPath);
    if (status.ok())
        status = copyRecords(session, QStringLiteral("sums"), sumColumns(),
                             sumRecords(partial.sums), files.sumsPath);
    return status;
}

} // namespace kivo::storage
