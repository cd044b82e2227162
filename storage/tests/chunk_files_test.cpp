/*
 * Pins down the format of chunk files: how they are named, which columns they have, and how column
 * kinds map to DuckDB types. The expected names and types are spelled out as literals instead of
 * being derived from the code under test, so a change of the format fails here. The last test
 * works on a DuckDB data chunk in memory, with one vector for each listed kind. No test writes a
 * file or depends on another.
 */
#include "storage/chunk_files.h"

#include "storage/chunk_columns.h"

#include <QDir>

#include <gtest/gtest.h>

namespace kivo::storage {
namespace {

// Nine digits are a minimum width, not a limit: 1500 is padded to 000001500, while 1234567890
// keeps its ten digits. Both files of a chunk share the base name and differ only in the ending.
TEST(ChunkFiles, NamesCarryTheRangePaddedToNineDigits) {
    const struct {
        std::int64_t first;
        std::int64_t end;
        QString base;
    } cases[] = {
        {0, 0, "pairs-000000000-000000000"},
        {0, 1500, "pairs-000000000-000001500"},
        {999999999, 1234567890, "pairs-999999999-1234567890"},
    };
    for (const auto& c : cases) {
        const ChunkFiles files = chunkFilesFor("/data/run/chunks", c.first, c.end);
        EXPECT_EQ(files.rowsPath, "/data/run/chunks/" + c.base + ".rows.parquet");
        EXPECT_EQ(files.sumsPath, "/data/run/chunks/" + c.base + ".sums.parquet");
    }
}

TEST(ChunkFiles, RowsColumnsInFileOrder) {
    using chunk::Kind;
    const auto& columns = chunk::rowColumns();
    // Stops the test on a wrong count, because the loop below uses the index of a column to look
    // into the two lists of 33 entries.
    ASSERT_EQ(columns.size(), 33u);
    const QStringList expectedNames = {"pair",
                                       "product",
                                       "policy_id",
                                       "scenario",
                                       "stresses",
                                       "sp_code",
                                       "issue_age",
                                       "years_in_force",
                                       "face_amount",
                                       "annual_premium",
                                       "fund_value",
                                       "policy_count",
                                       "experience_multiplier",
                                       "pricing_deviation",
                                       "trials",
                                       "net_level_premium_at_8",
                                       "target_probability",
                                       "solved_premium",
                                       "probability_benefit_paid",
                                       "earliest_lapse_year",
                                       "peak_lapse_from",
                                       "peak_lapse_to",
                                       "in_force_fraction",
                                       "fund_p05",
                                       "fund_p25",
                                       "fund_p50",
                                       "fund_p75",
                                       "fund_p95",
                                       "margin_p05",
                                       "margin_p25",
                                       "margin_p50",
                                       "margin_p75",
                                       "margin_p95"};
    // In the same order as the names: entry 4, VARCHAR[], belongs to "stresses", and the last
    // eleven, all DOUBLE[], run from "in_force_fraction" to "margin_p95".
    const QStringList expectedTypes = {
        "BIGINT",   "VARCHAR",  "VARCHAR",  "VARCHAR",  "VARCHAR[]", "INTEGER",  "INTEGER",
        "INTEGER",  "DOUBLE",   "DOUBLE",   "DOUBLE",   "DOUBLE",    "DOUBLE",   "DOUBLE",
        "INTEGER",  "DOUBLE",   "DOUBLE[]", "DOUBLE[]", "DOUBLE",    "INTEGER",  "INTEGER",
        "INTEGER",  "DOUBLE[]", "DOUBLE[]", "DOUBLE[]", "DOUBLE[]",  "DOUBLE[]", "DOUBLE[]",
        "DOUBLE[]", "DOUBLE[]", "DOUBLE[]", "DOUBLE[]", "DOUBLE[]"};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i].name, expectedNames[qsizetype(i)]) << i;
        EXPECT_EQ(chunk::sqlType(columns[i].kind), expectedTypes[qsizetype(i)]) << i;
    }

    // Name and type are joined into one text for each column, so a single comparison covers count,
    // order, names and types.
    QStringList sumNames;
    for (const auto& column : chunk::sumColumns())
        sumNames.append(column.name + " " + chunk::sqlType(column.kind));
    EXPECT_EQ(sumNames, QStringList({"scenario BIGINT", "sp_code INTEGER", "trial INTEGER",
                                     "fund BIGINT[]", "margin BIGINT[]"}));
}

// A vector made from a kind's logical type is recognised as that kind and no other.
TEST(ChunkFiles, LogicalTypesMatchTheirKindsOnly) {
    using chunk::Kind;
    const Kind kinds[] = {Kind::Int64,      Kind::Int32,    Kind::Double,   Kind::Text,
                          Kind::DoubleList, Kind::TextList, Kind::Int64List};
    // Kept in a vector of their own because each type has to be destroyed again after the data
    // chunk has been built from it.
    std::vector<duckdb_logical_type> types;
    for (const Kind kind : kinds)
        types.push_back(chunk::logicalType(kind));
    duckdb_data_chunk data = duckdb_create_data_chunk(types.data(), types.size());
    for (std::size_t v = 0; v < std::size(kinds); ++v) {
        // Every vector is tested against every kind, 7 x 7 = 49 checks, of which only the 7 with v
        // == k may be true. This keeps close pairs apart, such as Int32 and Int64, or DoubleList
        // and Int64List.
        for (std::size_t k = 0; k < std::size(kinds); ++k)
            EXPECT_EQ(chunk::hasKind(duckdb_data_chunk_get_vector(data, v), kinds[k]), v == k)
                << v << " " << k;
    }
    // The vectors belong to the data chunk, so it is destroyed only after the last check that uses
    // them.
    duckdb_destroy_data_chunk(&data);
    for (duckdb_logical_type& type : types)
        duckdb_destroy_logical_type(&type);
    // A number outside the enumeration gives a null type, not that of some other kind.
    EXPECT_EQ(chunk::logicalType(static_cast<Kind>(99)), nullptr);
}

} // namespace
} // namespace kivo::storage
