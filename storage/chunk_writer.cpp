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

template <typename Source>
Status writeTable(DuckSession& session, const QString& name,
                  const std::vector<Column<Source>>& columns, const std::vector<Source>& records) {
    QStringList definitions;
    std::vector<Kind> kinds;
    for (const Column<Source>& column : columns) {
        definitions.append(QStringLiteral("\"%1\" %2").arg(column.name, sqlType(column.kind)));
        kinds.push_back(column.kind);
    }
    const Status created = session.exec(QStringLiteral("CREATE TABLE \"%1\" (%2)")
                                            .arg(name, definitions.join(QStringLiteral(", "))));
    if (!created.ok())
        return created;

    DuckAppender appender(session, name);
    if (!appender.isValid())
        return Status::failure(QStringLiteral("DuckDB: cannot append to %1.").arg(name));
    const Status appended = appendInDataChunks(
        appender, kinds, records.size(), [&](std::size_t column, std::size_t record, Cell& cell) {
            columns[column].fill(records[record], cell);
        });
    if (!appended.ok())
        return Status::failure(QStringLiteral("DuckDB: %1").arg(appended.error));
    if (duckdb_appender_flush(appender.handle()) != DuckDBSuccess)
        return Status::failure(QStringLiteral("DuckDB: %1").arg(appender.errorText()));
    return Status::success();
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
