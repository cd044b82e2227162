/*
 * Writes run tables with writeParquet into temporary folders and reads the files back through
 * DuckDB. expectReadsBack is the shared check: it holds the column names, types and values of a
 * file against the Table it was written from. The first tests cover sample, empty and fixture
 * studies. The later ones provoke failures, such as a missing required value, a duplicate key or a
 * blocked path, and check the error text and which files are left in the folder.
 */
#include "storage/parquet_writer.h"

#include "analysis/adequacy_study.h"
#include "storage/duck_query.h"
#include "storage/run_tables_builder.h"
#include "storage/sql_text.h"
#include "storage/tests/support/study_samples.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace kivo::storage {
namespace {

using kivo::analysis::StudyAggregate;
using kivo::analysis::StudyResult;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

RunMetadata metadata() {
    return {"plan_20250131-090500", "plan", "config", "ana", "0.1.0", "abc123"};
}

StudyResult sampleResult() {
    StudyResult result;
    // Berlin is one hour ahead of UTC in January, so the start is 09:05:01.234 UTC, about two
    // minutes before the finish given in UTC. Both times carry milliseconds, which the read-back
    // compares too.
    result.startedUtc =
        QDateTime(QDate(2025, 1, 31), QTime(10, 5, 1, 234), QTimeZone("Europe/Berlin"));
    result.finishedUtc = QDateTime(QDate(2025, 1, 31), QTime(9, 7, 0, 5), QTimeZone::utc());
    result.confidence = 0.9;
    result.comorbidityLogSd = 0.15;
    result.solvedPremiums = true;
    // Three targets, matched by the three entries of targetProbability below.
    result.targets = {{"age 85", 85, 0}, {"year 10", 0, 10}, {"year 20", 0, 20}};
    for (int i = 0; i < 5; ++i)
        result.rows.append(testing::sampleRow(i, 3, 2));
    // The non-finite values go into rows 1 and 2. Rows 0 and 3 stay as sampleRow made them; the
    // duplicate key test copies one over the other.
    result.rows[1].faceAmount = kNaN;
    result.rows[2].annualPremium = -kInf;
    StudyAggregate total;
    total.scenario = "base";
    total.rows = 5;
    total.faceAmount = 1e6;
    total.targetProbability = {0.9, kNaN, 0.7};
    total.inForceFraction = {1.0, 0.9, 0.8};
    total.fundBand = {{1, 2, 3, 4}, {2, 3, 4, 5}, {3, 4, 5, 6}, {4, 5, 6, 7}, {5, 6, 7, 8}};
    // Starts as a copy of the total, so it shares the NaN probability and the fund bands and
    // differs only in spCode and the infinite policies.
    StudyAggregate product = total;
    product.spCode = 3;
    product.policies = kInf;
    result.aggregates = {total, product};
    return result;
}

QString parquetPath(const QString& folder, const QString& table) {
    return QDir(folder).filePath(table + ".parquet");
}

// There is no default label, so a compiler that checks switches can point out a new ColumnType
// left unhandled. The empty string at the end equals no DuckDB type name and would fail the
// comparison.
QString duckTypeName(ColumnType type) {
    switch (type) {
    case ColumnType::Text:
        return "VARCHAR";
    case ColumnType::Integer:
        return "BIGINT";
    case ColumnType::Double:
        return "DOUBLE";
    case ColumnType::Boolean:
        return "BOOLEAN";
    case ColumnType::Timestamp:
        return "TIMESTAMP";
    }
    return {};
}

// Reads one written table back with read_parquet and compares names, types and every value.
void expectReadsBack(const Table& table, const QString& folder) {
    // Names the table in every failure below, as callers run this in a loop. A failed ASSERT
    // leaves only this function, so the caller still goes on to its next table.
    SCOPED_TRACE(table.name.toStdString());
    const QString source =
        QStringLiteral("read_parquet(%1)").arg(sqlString(parquetPath(folder, table.name)));
    // DESCRIBE yields one row per column in file order, which is why row c can be held against
    // table.columns[c].
    const auto described = queryDuckDb(
        QStringLiteral("SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM %1)")
            .arg(source));
    ASSERT_TRUE(described.ok()) << described.error.toStdString();
    ASSERT_EQ(described.value->size(), table.columns.size());
    QStringList select;
    for (qsizetype c = 0; c < table.columns.size(); ++c) {
        const TableColumn& column = table.columns[c];
        EXPECT_EQ(described.value->at(c).at(0).toString(), column.name);
        EXPECT_EQ(described.value->at(c).at(1).toString(), duckTypeName(column.type)) << c;
        const QString quoted = quote(column.name, Dialect::DuckDb);
        // epoch_ms turns a timestamp into whole milliseconds, to be compared with
        // toMSecsSinceEpoch() without any time zone or text format coming in.
        select.append(column.type == ColumnType::Timestamp ? "epoch_ms(" + quoted + ")" : quoted);
    }
    // There is no ORDER BY and rows are paired by position, so this also demands that the file
    // keeps the order in which the rows were written.
    const auto rows =
        queryDuckDb(QStringLiteral("SELECT %1 FROM %2").arg(select.join(", "), source));
    ASSERT_TRUE(rows.ok()) << rows.error.toStdString();
    ASSERT_EQ(rows.value->size(), table.rows.size());
    for (qsizetype r = 0; r < table.rows.size(); ++r) {
        for (qsizetype c = 0; c < table.columns.size(); ++c) {
            const QList<QVariant>& row = table.rows[r];
            const QVariant written = c < row.size() ? row[c] : QVariant(); // short rows: NULL
            const QVariant& read = rows.value->at(r).at(c);
            SCOPED_TRACE(::testing::Message() << "row " << r << " column " << c);
            // NULL has to come back as an invalid QVariant. The check must precede the
            // conversions, since an invalid QVariant converts to 0, false or an empty string and
            // could pass for a real value.
            ASSERT_EQ(read.isValid(), !written.isNull());
            if (written.isNull())
                continue;
            switch (table.columns[c].type) {
            case ColumnType::Text:
                EXPECT_EQ(read.toString(), written.toString());
                break;
            case ColumnType::Integer:
                EXPECT_EQ(read.toLongLong(), written.toLongLong());
                break;
            case ColumnType::Double:
                // A plain equality check would reject a NaN that came back correctly, because NaN
                // is unequal to itself.
                EXPECT_TRUE(testing::sameBits(read.toDouble(), written.toDouble()))
                    << read.toDouble() << " " << written.toDouble();
                break;
            case ColumnType::Boolean:
                EXPECT_EQ(read.toBool(), written.toBool());
                break;
            case ColumnType::Timestamp:
                EXPECT_EQ(read.toLongLong(), written.toDateTime().toMSecsSinceEpoch());
                break;
            }
        }
    }
}

TEST(ParquetWriter, AlwaysSupported) {
    EXPECT_TRUE(hasParquetSupport());
}

TEST(ParquetWriter, EveryTableReadsBackWithItsValuesAndTypes) {
    QTemporaryDir dir;
    // Created with its parents; an apostrophe and a per-cent sign in the path change no SQL.
    const QString folder = dir.filePath("run's %1/parquet");
    // The second round writes a default-constructed study into the same folder. Files of the same
    // name must be replaced whole, as rows left from the first round would break the row count.
    for (const StudyResult& result : {sampleResult(), StudyResult{}}) {
        const RunTables tables = buildRunTables(result, metadata());
        const Status status = writeParquet(tables, folder);
        ASSERT_TRUE(status.ok()) << status.error.toStdString();
        for (const Table& table : tables.tables)
            expectReadsBack(table, folder);
        EXPECT_FALSE(QFile::exists(parquetPath(folder, "kivo_runs") + ".tmp"));
    }
}

TEST(ParquetWriter, TablesOfTheFixtureStudyReadBack) {
    using kivo::analysis::AdequacyStudy;
    const auto inputs = testing::fixtureStudyInputs();
    ASSERT_TRUE(inputs.ok()) << inputs.error.toStdString();
    const StudyResult result = AdequacyStudy::execute(*inputs.value, {});
    QTemporaryDir dir;
    const RunTables tables = buildRunTables(result, metadata());
    // Without rows in this table its read-back would pass while comparing no values.
    ASSERT_GT(tables.find("kivo_batch_series")->rows.size(), 0);
    ASSERT_TRUE(writeParquet(tables, dir.path()).ok());
    for (const Table& table : tables.tables)
        expectReadsBack(table, dir.path());
}

TEST(ParquetWriter, MissingValuesAreNullAndRefusedWhereRequired) {
    QTemporaryDir dir;
    // The last value of each column tells whether it may be NULL: id may not, x may.
    Table table{"t", {{"id", ColumnType::Integer, false}, {"x", ColumnType::Double, true}}, {}, {}};
    // The second row stops after id, so its x has to be read back as NULL.
    table.rows = {{1, 2.5}, {2}};
    ASSERT_TRUE(writeParquet(RunTables{"r", {table}}, dir.path()).ok());
    expectReadsBack(table, dir.path());

    // Now the required id is the missing value. The expected text shows that the NOT NULL rule is
    // reported when the table is flushed.
    table.rows = {{QVariant(), 1.0}};
    const Status status = writeParquet(RunTables{"r", {table}}, dir.path());
    EXPECT_TRUE(status.error.startsWith("DuckDB flush for t failed: "))
        << status.error.toStdString();
    EXPECT_TRUE(status.error.contains("NOT NULL")) << status.error.toStdString();
}

TEST(ParquetWriter, DuplicateKeyFailsThatTableAndKeepsEarlierFiles) {
    QTemporaryDir dir;
    StudyResult result = sampleResult();
    // Two policies now have identical rows, so the key of kivo_policy_results occurs twice.
    result.rows[3] = result.rows[0];
    const Status status = writeParquet(buildRunTables(result, metadata()), dir.path());
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error.startsWith("DuckDB flush for kivo_policy_results failed: "))
        << status.error.toStdString();
    EXPECT_TRUE(status.error.contains("duplicate key")) << status.error.toStdString();
    // Tables are finished one at a time: kivo_runs was complete before the failure and stays,
    // while the failing table leaves no file under its final name.
    EXPECT_TRUE(QFile::exists(parquetPath(dir.path(), "kivo_runs")));
    EXPECT_FALSE(QFile::exists(parquetPath(dir.path(), "kivo_policy_results")));
}

TEST(ParquetWriter, ReplacesOldFilesAndStaleTemporaries) {
    QTemporaryDir dir;
    const RunTables tables = buildRunTables(sampleResult(), metadata());
    const QString runs = parquetPath(dir.path(), "kivo_runs");
    // Puts the same junk at the final path and at the temporary one. Each QFile closes at the end
    // of its pass, so both files are complete on disk before writeParquet runs.
    for (const QString& path : {runs, runs + ".tmp"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("stale");
    }
    ASSERT_TRUE(writeParquet(tables, dir.path()).ok());
    EXPECT_FALSE(QFile::exists(runs + ".tmp"));
    expectReadsBack(tables.tables.first(), dir.path());
}

// The new file replaces the old one in a single rename: when the copy fails, the old file is
// still there, and a failed rename names the final path.
TEST(ParquetWriter, FailuresLeaveTheOlderFileInPlace) {
    QTemporaryDir dir;
    const RunTables tables = buildRunTables(sampleResult(), metadata());
    ASSERT_TRUE(writeParquet(tables, dir.path()).ok());
    const QString runs = parquetPath(dir.path(), "kivo_runs");
    QFile original(runs);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();

    // A folder in the temporary file's place makes DuckDB's COPY fail.
    ASSERT_TRUE(QDir().mkpath(runs + ".tmp/blocker"));
    const Status copyFailed = writeParquet(tables, dir.path());
    EXPECT_TRUE(copyFailed.error.startsWith("DuckDB: ")) << copyFailed.error.toStdString();
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), before);
    original.close();
    // The blocker has to go, or the next write would stop at the copy of kivo_runs again and never
    // reach the rename under test.
    ASSERT_TRUE(QDir(runs + ".tmp").removeRecursively());

    // A non-empty folder at the final path cannot be renamed over.
    const QString targets = parquetPath(dir.path(), "kivo_policy_targets");
    ASSERT_TRUE(QFile::remove(targets));
    ASSERT_TRUE(QDir().mkpath(targets + "/blocker"));
    const Status renameFailed = writeParquet(tables, dir.path());
    // The full text is compared, so the message must name the final path in native separators and
    // not the temporary file.
    EXPECT_EQ(renameFailed.error,
              QStringLiteral("Could not finalise %1.").arg(QDir::toNativeSeparators(targets)));
}

TEST(ParquetWriter, FolderThatCannotBeCreated) {
    QTemporaryDir dir;
    QFile file(dir.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The parent of this folder is a regular file, so the folder cannot be created, whatever the
    // tables hold.
    const QString folder = dir.filePath("plain/parquet");
    const Status status = writeParquet(buildRunTables(StudyResult{}, metadata()), folder);
    EXPECT_EQ(status.error,
              QStringLiteral("Cannot create %1.").arg(QDir::toNativeSeparators(folder)));
}

} // namespace
} // namespace kivo::storage
