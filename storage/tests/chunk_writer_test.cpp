#include "storage/chunk_writer.h"

#include "analysis/study_memory.h"

#include "storage/chunk_columns.h"
#include "storage/duck_query.h"
#include "storage/sql_text.h"
#include "storage/tests/support/study_samples.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

namespace kivo::storage {
namespace {

using kivo::analysis::StudyPartial;

QList<QList<QVariant>> query(const QString& sql) {
    const auto rows = queryDuckDb(sql);
    EXPECT_TRUE(rows.ok()) << rows.error.toStdString();
    return rows.value.value_or(QList<QList<QVariant>>());
}

QString parquet(const QString& path) {
    return "read_parquet(" + sqlString(path) + ")";
}

TEST(ChunkWriter, RefusesAPartialWithoutOneRowPerPair) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("staging/chunks");
    for (const int rows : {4, 6}) {
        StudyPartial partial = testing::samplePartial(10, 10 + rows);
        partial.end = 15;
        const Status status = writeChunk(partial, chunkFilesFor(folder, 10, 15));
        EXPECT_EQ(status.error, "A chunk needs one row per pair.");
    }
    EXPECT_FALSE(QDir(folder).exists());
}

// The names and types of a file's columns as DuckDB reads them back, "name TYPE" each.
template <typename Source>
void expectColumns(const QString& path, const std::vector<chunk::Column<Source>>& columns) {
    QStringList expected;
    for (const chunk::Column<Source>& column : columns)
        expected.append(column.name + " " + chunk::sqlType(column.kind));
    QStringList read;
    for (const auto& row : query("SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM " +
                                 parquet(path) + ")"))
        read.append(row[0].toString() + " " + row[1].toString());
    EXPECT_EQ(read, expected) << path.toStdString();
}

TEST(ChunkWriter, EmptyRangeGivesTablesWithColumnsAndNoRows) {
    QTemporaryDir dir;
    const ChunkFiles files = chunkFilesFor(dir.path(), 7, 7);
    ASSERT_TRUE(writeChunk(StudyPartial{7, 7, {}, {}, false}, files).ok());
    EXPECT_EQ(query("SELECT count(*) FROM " + parquet(files.rowsPath))[0][0], 0);
    EXPECT_EQ(query("SELECT count(*) FROM " + parquet(files.sumsPath))[0][0], 0);
    expectColumns(files.rowsPath, chunk::rowColumns());
    expectColumns(files.sumsPath, chunk::sumColumns());
}

TEST(ChunkWriter, RowsSpanSeveralDataChunksInPairOrder) {
    QTemporaryDir dir;
    const ChunkFiles files = chunkFilesFor(dir.path(), 100, 2149); // 2049 rows
    ASSERT_TRUE(writeChunk(testing::samplePartial(100, 2149), files).ok());
    const auto rows = query("SELECT count(*), min(pair), max(pair), "
                            "bool_and(pair = 100 + file_row_number) FROM " +
                            parquet(files.rowsPath).chopped(1) + ", file_row_number = true)");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], QList<QVariant>({qint64(2049), qint64(100), qint64(2148), true}));
}

TEST(ChunkWriter, ListsAreNeverNullAndOnlyMissingPremiumsAreNullElements) {
    QTemporaryDir dir;
    StudyPartial partial = testing::samplePartial(0, 2);
    partial.rows[0].stresses.clear();
    partial.rows[0].targetProbability.clear();
    partial.rows[0].solvedPremium.clear();
    partial.rows[0].fundBand = {};
    const ChunkFiles files = chunkFilesFor(dir.path(), 0, 2);
    ASSERT_TRUE(writeChunk(partial, files).ok());

    const auto rows = query("SELECT len(stresses), len(target_probability), len(solved_premium), "
                            "len(fund_p05), len(margin_p95), stresses IS NULL, fund_p50 IS NULL, "
                            "solved_premium[2] IS NULL, isnan(target_probability[2]) FROM " +
                            parquet(files.rowsPath) + " ORDER BY pair");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].mid(0, 7), QList<QVariant>({qint64(0), qint64(0), qint64(0), qint64(0),
                                                  qint64(0), false, false}));
    EXPECT_EQ(rows[1].mid(1, 2), QList<QVariant>({qint64(3), qint64(3)}));
    EXPECT_EQ(rows[1][7], true); // the second target's premium was not solved
    EXPECT_EQ(rows[1][8], true); // and its probability is NaN
}

TEST(ChunkWriter, SumsHoldOneRowPerTrialInKeyOrder) {
    QTemporaryDir dir;
    StudyPartial partial = testing::samplePartial(0, 1);
    partial.sums.blocks[{0, 1}] = {}; // a block without trials is not stored
    const ChunkFiles files = chunkFilesFor(dir.path(), 0, 1);
    ASSERT_TRUE(writeChunk(partial, files).ok());
    const auto rows =
        query("SELECT scenario, sp_code, trial, fund, margin FROM " + parquet(files.sumsPath));
    const std::size_t expectedRows = 3 + 3 + 7 + 7;
    ASSERT_EQ(std::size_t(rows.size()), expectedRows);
    std::size_t i = 0;
    for (const auto& [key, block] : partial.sums.blocks) {
        for (std::uint64_t t = 0; t < block.trials; ++t, ++i) {
            EXPECT_EQ(rows[qsizetype(i)][0].toLongLong(), key.scenario);
            EXPECT_EQ(rows[qsizetype(i)][1].toLongLong(), key.spCode);
            EXPECT_EQ(rows[qsizetype(i)][2].toLongLong(), qint64(t));
        }
    }
    const auto cells = query("SELECT fund[1], margin[12] FROM " + parquet(files.sumsPath) +
                             " WHERE scenario = 1 AND sp_code = 40 AND trial = 1");
    const auto& block = partial.sums.blocks.at({1, 40});
    EXPECT_EQ(cells[0][0].toLongLong(), block.fund[12]);
    EXPECT_EQ(cells[0][1].toLongLong(), block.margin[23]);
}

TEST(ChunkWriter, ReplacesExistingFilesAndStaleTemporaries) {
    QTemporaryDir dir;
    const ChunkFiles files = chunkFilesFor(dir.path(), 0, 3);
    for (const QString& path :
         {files.rowsPath, files.sumsPath, files.rowsPath + ".tmp", files.sumsPath + ".tmp"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("stale");
    }
    ASSERT_TRUE(writeChunk(testing::samplePartial(0, 3), files).ok());
    EXPECT_FALSE(QFile::exists(files.rowsPath + ".tmp"));
    EXPECT_FALSE(QFile::exists(files.sumsPath + ".tmp"));
    EXPECT_EQ(query("SELECT count(*) FROM " + parquet(files.rowsPath))[0][0], 3);
}

TEST(ChunkWriter, FolderThatCannotBeCreated) {
    QTemporaryDir dir;
    QFile file(dir.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const Status status =
        writeChunk(testing::samplePartial(0, 1), chunkFilesFor(dir.filePath("plain/chunks"), 0, 1));
    EXPECT_EQ(status.error,
              "Cannot create " + QDir::toNativeSeparators(dir.filePath("plain/chunks")) + ".");
}

// Each file of the chunk is written or the whole chunk fails, naming the file that could not be
// put in place; a folder standing where a file goes cannot be replaced.
TEST(ChunkWriter, FailsWhenEitherFileCannotBePutInPlace) {
    for (const bool rowsBlocked : {true, false}) {
        SCOPED_TRACE(rowsBlocked ? "rows file" : "sums file");
        QTemporaryDir dir;
        const ChunkFiles files = chunkFilesFor(dir.path(), 0, 3);
        const QString blocked = rowsBlocked ? files.rowsPath : files.sumsPath;
        ASSERT_TRUE(QDir().mkpath(blocked + "/inside"));
        const Status status = writeChunk(testing::samplePartial(0, 3), files);
        EXPECT_EQ(status.error, "Could not finalise " + QDir::toNativeSeparators(blocked) + ".");
        EXPECT_FALSE(rowsBlocked && QFile::exists(files.sumsPath));
    }
}

// A study of `points` points in three product codes under two scenarios of `trials` trials and
// `years` years, whose texts are long and not all ASCII.
analysis::StudyInputs badlyCompressingShape(int points, std::size_t trials, int years) {
    analysis::StudyInputs inputs;
    inputs.projectionYears = years;
    for (int point = 0; point < points; ++point) {
        analysis::StudyPoint studyPoint;
        studyPoint.product = QStringLiteral("Épargne à long terme %1").arg(point);
        studyPoint.modelPoint.polNumber =
            QStringLiteral("POL-%1-ÆØÅ").arg(point, 12, 10, QChar('0'));
        studyPoint.modelPoint.spCode = 100 + point % 3;
        inputs.points.append(studyPoint);
    }
    for (int scenario = 0; scenario < 2; ++scenario) {
        analysis::ResolvedScenario resolved;
        resolved.name = QStringLiteral("Volatile bootstrap %1").arg(scenario);
        resolved.stresses = QStringList{QStringLiteral("mortality x1.25 from year 3")};
        resolved.returns.trials = trials;
        resolved.returns.years = static_cast<std::size_t>(years);
        inputs.scenarios.append(resolved);
    }
    return inputs;
}

// The partial of pairs [first, end) of `inputs` whose every cell and every double of its rows
// differs from the others, as savings that stay in force under volatile returns do: nothing for
// the compression to take.
StudyPartial incompressiblePartial(const analysis::StudyInputs& inputs, std::int64_t first,
                                   std::int64_t end) {
    std::mt19937_64 random(first * 7919 + end);
    const auto cell = [&random] { return static_cast<std::int64_t>(random()); };
    const auto series = [&random](std::size_t years) {
        std::vector<double> values(years);
        for (double& value : values)
            value = std::bit_cast<double>(random() & 0x7fefffffffffffffull);
        return values;
    };
    const auto years = static_cast<std::size_t>(inputs.projectionYears);
    StudyPartial partial{first, end, {}, {}, false};
    for (std::int64_t pair = first; pair < end; ++pair) {
        const qsizetype count = inputs.points.size();
        const analysis::StudyPoint& point = inputs.points[pair % count];
        const analysis::ResolvedScenario& scenario = inputs.scenarios[pair / count];
        analysis::StudyRow row;
        row.product = point.product;
        row.policyId = point.modelPoint.polNumber;
        row.scenario = scenario.name;
        row.stresses = scenario.stresses;
        row.spCode = point.modelPoint.spCode;
        row.trials = static_cast<int>(scenario.returns.trials);
        row.inForceFraction = series(years);
        for (engine::Band* band : {&row.fundBand, &row.marginBand})
            for (const engine::BandLevel& level : engine::kBandLevels)
                (*band).*level.values = series(years);
        partial.rows.append(row);
        for (const int code : {analysis::BatchSums::kTotalCode, point.modelPoint.spCode}) {
            analysis::BatchSums::Block& block = partial.sums.blocks[{pair / count, code}];
            if (block.trials != 0)
                continue;
            block.trials = scenario.returns.trials;
            block.years = years;
            block.fund.resize(block.trials * years);
            block.margin.resize(block.trials * years);
            std::generate(block.fund.begin(), block.fund.end(), cell);
            std::generate(block.margin.begin(), block.margin.end(), cell);
        }
    }
    return partial;
}

// However badly the sums compress, a chunk's files take no more than the figure the memory check
// gives them, and a worker sending them is judged for them beside its program and the returns.
TEST(ChunkWriter, FilesOfCellsThatDifferInEveryYearAndTrialStayWithinTheirFigure) {
    const struct {
        const char* name;
        int points;
        std::size_t trials;
        int years;
        std::int64_t first;
        std::int64_t end;
    } cases[] = {
        {"every pair of a long projection", 6, 4000, 100, 0, 12},
        {"a range crossing into the second scenario", 6, 4000, 100, 4, 9},
        {"one year of many trials", 6, 60000, 1, 0, 12},
        {"a few trials of many pairs", 120, 50, 40, 0, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const analysis::StudyInputs inputs = badlyCompressingShape(c.points, c.trials, c.years);
        QTemporaryDir dir;
        const ChunkFiles files = chunkFilesFor(dir.path(), c.first, c.end);
        ASSERT_TRUE(writeChunk(incompressiblePartial(inputs, c.first, c.end), files).ok());
        const auto taken = static_cast<std::uint64_t>(QFileInfo(files.rowsPath).size() +
                                                      QFileInfo(files.sumsPath).size());
        EXPECT_LE(taken, analysis::chunkFileBytes(inputs, c.first, c.end));
        std::uint64_t returns = 0;
        for (const analysis::ResolvedScenario& scenario : inputs.scenarios)
            returns += scenario.returns.trials * scenario.returns.years * sizeof(double);
        EXPECT_GE(analysis::studyMemoryNeed(inputs, c.first, c.end),
                  (200ull << 20) + returns + taken);
    }
}

} // namespace
} // namespace kivo::storage
