#include "storage/duck_chunk_appender.h"

#include "storage/duck_appender.h"
#include "storage/duck_chunks.h"
#include "storage/duck_session.h"

#include <gtest/gtest.h>

namespace kivo::storage {
namespace {

// More records than one data chunk holds, every third value NULL, through a moved appender.
TEST(DuckChunkAppender, ScalarKindsAndNullsSpanSeveralDataChunks) {
    DuckSession session;
    ASSERT_TRUE(session
                    .exec("CREATE TABLE t (i BIGINT, n INTEGER, d DOUBLE, s VARCHAR, b BOOLEAN, "
                          "ts TIMESTAMP)")
                    .ok());
    DuckAppender created(session, "t");
    ASSERT_TRUE(created.isValid());
    DuckAppender appender(std::move(created));
    EXPECT_FALSE(created.isValid());

    const std::size_t count = 2 * duckdb_vector_size() + 5;
    const std::vector<ColumnKind> kinds{ColumnKind::Int64,   ColumnKind::Int32,
                                        ColumnKind::Double,  ColumnKind::Text,
                                        ColumnKind::Boolean, ColumnKind::Timestamp};
    const Status appended = appendInDataChunks(
        appender, kinds, count, [](std::size_t column, std::size_t record, Cell& cell) {
            if (record % 3 == column % 3) {
                cell.null = true;
                return;
            }
            const auto value = std::int64_t(record);
            cell.integer = column == 4 ? value % 2 : value;
            cell.real = value + 0.5;
            cell.text = QByteArray::number(qint64(value));
        });
    ASSERT_TRUE(appended.ok()) << appended.error.toStdString();
    ASSERT_EQ(duckdb_appender_flush(appender.handle()), DuckDBSuccess);

    // Rows keep their order, so each one is compared with the value its record number gives.
    std::int64_t checked = 0;
    const Status read = forEachDataChunk(
        session,
        "SELECT count(*), count(*) FILTER (WHERE "
        "i IS DISTINCT FROM (CASE WHEN rowid % 3 = 0 THEN NULL ELSE rowid END) "
        "OR n IS DISTINCT FROM (CASE WHEN rowid % 3 = 1 THEN NULL ELSE rowid END) "
        "OR d IS DISTINCT FROM (CASE WHEN rowid % 3 = 2 THEN NULL ELSE rowid + 0.5 END) "
        "OR s IS DISTINCT FROM (CASE WHEN rowid % 3 = 0 THEN NULL ELSE rowid::VARCHAR END) "
        "OR b IS DISTINCT FROM (CASE WHEN rowid % 3 = 1 THEN NULL ELSE rowid % 2 = 1 END) "
        "OR epoch_us(ts) IS DISTINCT FROM (CASE WHEN rowid % 3 = 2 THEN NULL ELSE rowid END)) "
        "FROM t",
        [&](const std::vector<ColumnView>& columns, std::uint64_t rows) {
            EXPECT_EQ(rows, 1u);
            EXPECT_EQ(columns[0].int64At(0), std::int64_t(count));
            EXPECT_EQ(columns[1].int64At(0), 0);
            ++checked;
            return Status::success();
        });
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(checked, 1);
}

} // namespace
} // namespace kivo::storage
