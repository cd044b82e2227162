/*
 * Checks that readChunk gives back exactly what writeChunk stored, and that it refuses files that
 * do not fit the requested pair range or the study's shape. Most tests write a good chunk, change
 * one of its two Parquet files through DuckDB or the file system, and compare the error with its
 * full text. The fixture supplies these steps: written makes the chunk, rewrite alters a file by a
 * query, and writeSums builds a sums file from literal rows. The last test uses a real study and
 * goes on to assemble it from the chunks read back.
 */
#include "storage/chunk_reader.h"

#include "analysis/adequacy_study.h"
#include "storage/chunk_writer.h"
#include "storage/duck_query.h"
#include "storage/sql_text.h"
#include "storage/tests/support/study_samples.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::storage {
namespace {

using kivo::analysis::BatchSums;
using kivo::analysis::StudyPartial;

// NaN is unequal to itself, so rows that hold it cannot be compared with ==; the tests use
// expectSameRow for them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// GoogleTest makes a new fixture for each test, so each has a temporary folder of its own and no
// chunk is left over from another test.
class ChunkReader : public ::testing::Test {
protected:
    // Writes the sample partial of [first, end) and returns its files.
    ChunkFiles written(std::int64_t first, std::int64_t end) {
        const ChunkFiles files = chunkFilesFor(dir_.path(), first, end);
        const Status status = writeChunk(testing::samplePartial(first, end), files);
        // EXPECT, not ASSERT, because a fatal assertion can only leave a function that returns
        // void.
        EXPECT_TRUE(status.ok()) << status.error.toStdString();
        return files;
    }

    // Replaces the Parquet file `path` by the result of `select`, in which {file} stands for
    // the file's current content.
    void rewrite(const QString& path, QString select) {
        // The path goes in as an SQL literal, so a quote in it does not end the text early.
        select.replace("{file}", "read_parquet(" + sqlString(path) + ")");
        // The query still reads `path` while its result is written, so the result goes to a second
        // file first.
        const QString copy = path + ".copy";
        const auto done =
            queryDuckDb("COPY (" + select + ") TO " + sqlString(copy) + " (FORMAT parquet)");
        ASSERT_TRUE(done.ok()) << done.error.toStdString();
        // QFile::rename does not replace an existing file, so the old one has to go first.
        QFile::remove(path);
        ASSERT_TRUE(QFile::rename(copy, path));
    }

    // Writes a sums file from literal rows of (scenario, sp_code, trial, fund, margin).
    void writeSums(const QString& path, const QString& values) {
        // DuckDB settles on one type for each column over all rows, so a ::BIGINT cast in the
        // first row is enough for the rows after it. Plain numbers are INTEGER, as "sp_code" and
        // "trial" need.
        const auto done = queryDuckDb("COPY (SELECT * FROM (VALUES " + values +
                                      ") t(scenario, sp_code, trial, fund, margin)) TO " +
                                      sqlString(path) + " (FORMAT parquet)");
        ASSERT_TRUE(done.ok()) << done.error.toStdString();
    }

    QTemporaryDir dir_;
};

// Every row and every batch-sum cell comes back bit for bit: NaN values, missing premiums, empty
// lists, several data chunks and blocks of uneven years included.
TEST_F(ChunkReader, RoundTripsAPartialExactly) {
    // More rows than the 2048 that fit in one DuckDB data chunk, so the reader has to carry on
    // across a boundary.
    StudyPartial partial = testing::samplePartial(5000, 7101); // 2101 rows
    partial.rows[0].faceAmount = kNaN;
    // Negative zero equals 0.0 under ==, so a lost sign shows only when the bits are compared.
    partial.rows[1].pricingDeviation = -0.0;
    // Infinity has to survive here, unlike in the published result tables, where it becomes NULL.
    partial.rows[2].netLevelPremiumAt8 = std::numeric_limits<double>::infinity();
    partial.rows[3].inForceFraction = {kNaN, 1.0};
    // Three premiums that were not solved are a list of three NULL elements, which must not come
    // back as an empty list.
    partial.rows[4].solvedPremium = {std::nullopt, std::nullopt, std::nullopt};
    // An empty text as a list element, and one with a character outside ASCII.
    partial.rows[5].stresses = {"", QString::fromUtf8("Sterblichkeit \xc3\x97 1,2")};
    partial.sums.blocks[{2, 5}] = {}; // no trials: not stored, not read back
    const ChunkFiles files = chunkFilesFor(dir_.path(), 5000, 7101);
    ASSERT_TRUE(writeChunk(partial, files).ok());

    const auto read = readChunk(files, 5000, 7101, testing::sampleShape());
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    const StudyPartial& back = *read.value;
    EXPECT_EQ(back.first, 5000);
    EXPECT_EQ(back.end, 7101);
    EXPECT_FALSE(back.cancelled);
    // Fatal, because the loop below indexes both lists with the same number.
    ASSERT_EQ(back.rows.size(), partial.rows.size());
    for (qsizetype i = 0; i < partial.rows.size(); ++i)
        testing::expectSameRow(partial.rows[i], back.rows[i], int(i));
    // The block without trials was never stored, so it is taken out of the expected sums before
    // they are compared.
    partial.sums.blocks.erase({2, 5});
    EXPECT_EQ(back.sums, partial.sums);
}

// A range without pairs still has both files, with their columns but no rows. Reading them
// succeeds and gives an empty partial.
TEST_F(ChunkReader, EmptyRange) {
    const ChunkFiles files = chunkFilesFor(dir_.path(), 3, 3);
    ASSERT_TRUE(writeChunk(StudyPartial{3, 3, {}, {}, false}, files).ok());
    const auto read = readChunk(files, 3, 3, testing::sampleShape());
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_TRUE(read.value->rows.isEmpty());
    EXPECT_TRUE(read.value->sums.blocks.empty());
}

TEST_F(ChunkReader, AcceptsRowsOutOfOrder) {
    const ChunkFiles files = written(0, 20);
    // The rows file now runs from pair 19 down to pair 0.
    rewrite(files.rowsPath, "SELECT * FROM {file} ORDER BY pair DESC");
    const auto read = readChunk(files, 0, 20, testing::sampleShape());
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    // Rows are placed by their pair number. Taken in file order, index 7 would hold pair 19 - 7 =
    // 12 instead of pair 7.
    EXPECT_EQ(read.value->rows[7].policyId, testing::sampleRow(7, 3, 3).policyId);
}

// The rows must be exactly the pairs of [first, end), each once. The messages follow a comparison
// in pair order: with pair 12 doubled, the second 12 stands where 13 is expected, so 13 is the
// pair named. When no place differs but the count does, the message gives the end that was
// reached, which is one past the last pair: pairs 10 to 16 end at 17, and no rows at all end at
// 10.
TEST_F(ChunkReader, RefusesRowsOfAnotherRange) {
    const ChunkFiles files = written(10, 20);
    const QString name = "pairs-000000010-000000020.rows.parquet";
    const struct {
        const char* select; // null: the file as written
        std::int64_t first;
        std::int64_t end;
        QString error;
    } cases[] = {
        {nullptr, 9, 20, "Chunk " + name + " does not hold pair 9."},
        {nullptr, 11, 20, "Chunk " + name + " does not hold pair 11."},
        {nullptr, 10, 19, "Chunk " + name + " ends at pair 20, expected 19."},
        {nullptr, 10, 21, "Chunk " + name + " ends at pair 20, expected 21."},
        {"SELECT * FROM {file} WHERE pair NOT IN (13, 14)", 10, 20,
         "Chunk " + name + " does not hold pair 13."},
        {"SELECT * FROM {file} UNION ALL SELECT * FROM {file} WHERE pair = 12", 10, 20,
         "Chunk " + name + " does not hold pair 13."},
        {"SELECT * FROM {file} WHERE pair < 17", 10, 20,
         "Chunk " + name + " ends at pair 17, expected 20."},
        {"SELECT * FROM {file} WHERE false", 10, 20,
         "Chunk " + name + " ends at pair 10, expected 20."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        // Written anew for each case, so a file changed by one case does not reach the next.
        const ChunkFiles files = written(10, 20);
        if (c.select)
            rewrite(files.rowsPath, c.select);
        const auto read = readChunk(files, c.first, c.end, testing::sampleShape());
        EXPECT_FALSE(read.value.has_value());
        EXPECT_EQ(read.error, c.error);
    }
}

// The trials of a block must count 0, 1, 2 and so on in file order, so a missing, repeated, late
// or swapped trial is a gap. All fund and margin lists of a block must have one common length; a
// NULL list counts as empty and is therefore uneven beside a list of two.
TEST_F(ChunkReader, RefusesIncompleteBatchSums) {
    const ChunkFiles files = written(0, 2);
    const QString name = "pairs-000000000-000000002.sums.parquet";
    const QString gap = "Chunk " + name + " has a gap in its trials.";
    const QString uneven = "Chunk " + name + " has uneven years.";
    const struct {
        QString values;
        QString error;
    } cases[] = {
        {"(0::BIGINT, 1, 0, [1, 2]::BIGINT[], [3, 4]::BIGINT[]),"
         "(0, 1, 1, [1, 2], [3, 4]), (0, 1, 3, [1, 2], [3, 4])",
         gap},
        {"(0::BIGINT, 1, 1, [1, 2]::BIGINT[], [3, 4]::BIGINT[])", gap},
        // The file is read in its order, which the chunk format fixes: trials ascending.
        {"(0::BIGINT, 1, 1, [1, 2]::BIGINT[], [3, 4]::BIGINT[]),"
         "(0, 1, 0, [1, 2], [3, 4])",
         gap},
        {"(0::BIGINT, 1, 0, [1, 2]::BIGINT[], [3, 4]::BIGINT[]),"
         "(0, 1, 0, [1, 2], [3, 4])",
         gap},
        {"(0::BIGINT, 1, 0, [1, 2]::BIGINT[], [3, 4]::BIGINT[]),"
         "(0, 1, 1, [1, 2, 5], [3, 4, 6])",
         uneven},
        {"(0::BIGINT, 1, 0, [1, 2]::BIGINT[], [3, 4]::BIGINT[]), (0, 1, 1, [1], [3])", uneven},
        {"(0::BIGINT, 1, 0, [1]::BIGINT[], [3, 4]::BIGINT[])", uneven},
        {"(0::BIGINT, 1, 0, NULL::BIGINT[], [3, 4]::BIGINT[])", uneven},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.toStdString());
        // Only the sums file is replaced. The rows file stays valid, so the error can come only
        // from the sums.
        QFile::remove(files.sumsPath);
        writeSums(files.sumsPath, c.values);
        const auto read = readChunk(files, 0, 2, testing::sampleShape());
        EXPECT_EQ(read.error, c.error);
    }

    // Blocks in any order, each complete with its trials ascending, are rebuilt cell for cell.
    QFile::remove(files.sumsPath);
    // The rows of block (3, -1) stand on both sides of block (0, 2), so a block need not be
    // contiguous. The cast in the first row also gives the empty lists of the second their type.
    writeSums(files.sumsPath, "(3::BIGINT, -1, 0, [1]::BIGINT[], [2]::BIGINT[]),"
                              "(0, 2, 0, [], []), (3, -1, 1, [5], [6])");
    // The last member lists the trials of each scenario by index: one for scenario 0 and two for
    // scenario 3, as in the rows above. Scenarios 1 and 2 have none and no block.
    const auto read = readChunk(files, 0, 2, ChunkShape{12, 3, {1, 0, 0, 2}});
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    BatchSums expected;
    expected.blocks[{0, 2}] = {1, 0, {}, {}};
    // Two trials of one year each: fund 1 from trial 0 and 5 from trial 1 become {1, 5}, and the
    // margins become {2, 6} in the same way.
    expected.blocks[{3, -1}] = {2, 1, {1, 5}, {2, 6}};
    EXPECT_EQ(read.value->sums, expected);
}

// A chunk holds no list longer than the study's projection years or targets, and every block
// the trials of its scenario. Lists are measured in the files' metadata before anything is read:
// a small compressed file can hold lists of millions of elements.
TEST_F(ChunkReader, RefusesShapesOtherThanTheStudys) {
    const QString rows = "pairs-000000000-000000002.rows.parquet";
    const QString sums = "pairs-000000000-000000002.sums.parquet";
    // One element more than the 12 projection years, the shortest list that has to be refused.
    const QString thirteen = "list_resize([1]::BIGINT[], 13, 0)";
    // Some cases exceed the limit in total, others only in one row. In the "margin_p50" case a
    // list of 13 stands beside an empty one, well below 2 x 12 = 24 values for the file, so the
    // total cannot give it away and the row itself has to be measured. The sums cases also cover
    // one trial too many, one too few, and scenario numbers just past either end of the study's
    // list.
    const struct {
        bool inSums;
        QString select; // a rows file query, or the values of a sums file
        QString error;
    } cases[] = {
        {false, "SELECT * REPLACE (list_resize([0.5], 13, 0.5) AS in_force_fraction) FROM {file}",
         "Chunk " + rows +
             " holds a list in column \"in_force_fraction\" longer than the study's 12 "
             "projection years."},
        {false,
         "SELECT * REPLACE (CASE WHEN pair = 1 THEN list_resize([0.5], 13, 0.5) ELSE [] "
         "END::DOUBLE[] AS margin_p50) FROM {file}",
         "Chunk " + rows +
             " holds a list in column \"margin_p50\" longer than the study's 12 projection "
             "years."},
        {false, "SELECT * REPLACE ([0.1, 0.2, 0.3, 0.4] AS target_probability) FROM {file}",
         "Chunk " + rows +
             " holds a list in column \"target_probability\" longer than the study's 3 "
             "targets."},
        {false, "SELECT * REPLACE ([1, NULL, 3, 4]::DOUBLE[] AS solved_premium) FROM {file}",
         "Chunk " + rows +
             " holds a list in column \"solved_premium\" longer than the study's 3 targets."},
        {true, "(0::BIGINT, -1, 0, " + thirteen + ", " + thirteen + ")",
         "Chunk " + sums +
             " holds a list in column \"fund\" longer than the study's 12 projection years."},
        // Refused from the metadata, whose 31 values for two rows exceed 2 x 12, before the
        // gap of the first row is met.
        {true,
         "(0::BIGINT, 2, 1, []::BIGINT[], []::BIGINT[]), "
         "(0, 3, 0, [], list_resize([1]::BIGINT[], 30, 0))",
         "Chunk " + sums +
             " holds a list in column \"margin\" longer than the study's 12 projection years."},
        {true,
         "(1::BIGINT, -1, 0, [1]::BIGINT[], [1]::BIGINT[]), (1, -1, 1, [1], [1]),"
         "(1, -1, 2, [1], [1]), (1, -1, 3, [1], [1]), (1, -1, 4, [1], [1]),"
         "(1, -1, 5, [1], [1]), (1, -1, 6, [1], [1]), (1, -1, 7, [1], [1])",
         "Chunk " + sums + " does not hold the 7 trials of the study's scenario 1."},
        {true, "(0::BIGINT, -1, 0, [1]::BIGINT[], [1]::BIGINT[]), (0, -1, 1, [1], [1])",
         "Chunk " + sums + " does not hold the 3 trials of the study's scenario 0."},
        {true, "(2::BIGINT, -1, 0, [1]::BIGINT[], [1]::BIGINT[])",
         "Chunk " + sums + " holds scenario 2, which the study does not have."},
        {true, "(-1::BIGINT, -1, 0, [1]::BIGINT[], [1]::BIGINT[])",
         "Chunk " + sums + " holds scenario -1, which the study does not have."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.select.toStdString());
        // Both files start out good in each case, so the one change made below is the only cause
        // for a refusal.
        const ChunkFiles files = written(0, 2);
        if (c.inSums) {
            QFile::remove(files.sumsPath);
            writeSums(files.sumsPath, c.select);
        } else {
            rewrite(files.rowsPath, c.select);
        }
        const auto read = readChunk(files, 0, 2, testing::sampleShape());
        // A refused chunk gives no value at all, not a partial with the rows read so far.
        EXPECT_FALSE(read.value.has_value());
        EXPECT_EQ(read.error, c.error);
    }
}

// Paths reach DuckDB only as string literals, and file names reach messages unchanged, whatever
// quotes, brackets or per-cent signs they hold.
TEST_F(ChunkReader, PathsWithQuotesAndPercentSigns) {
    // The apostrophe would end an SQL literal that is not escaped, and %1 would be filled in by a
    // later QString::arg on the same text. The folder is not created here, so writeChunk has to do
    // it.
    const QString folder = dir_.filePath("it's [1] %1");
    // Built by hand, because chunkFilesFor chooses plain file names of its own.
    const ChunkFiles files{folder + "/%2 o'clock.rows.parquet",
                           folder + "/%2 o'clock.sums.parquet"};
    const StudyPartial partial = testing::samplePartial(0, 3);
    const Status written = writeChunk(partial, files);
    ASSERT_TRUE(written.ok()) << written.error.toStdString();
    const auto read = readChunk(files, 0, 3, testing::sampleShape());
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.value->sums, partial.sums);

    const struct {
        std::int64_t first;
        std::int64_t end;
        QString error;
    } cases[] = {
        {1, 3, "Chunk %2 o'clock.rows.parquet does not hold pair 1."},
        {0, 4, "Chunk %2 o'clock.rows.parquet ends at pair 3, expected 4."},
    };
    // The %2 in the file name has to appear as it is in messages that also insert pair numbers.
    for (const auto& c : cases)
        EXPECT_EQ(readChunk(files, c.first, c.end, testing::sampleShape()).error, c.error);

    // Comes last because it spoils the rows file that the checks above still need.
    rewrite(files.rowsPath, "SELECT * REPLACE (NULL::INTEGER AS trials) FROM {file}");
    EXPECT_EQ(readChunk(files, 0, 3, testing::sampleShape()).error,
              "Chunk %2 o'clock.rows.parquet has no value in column \"trials\" of row 1.");
}

// Takes away the sums first and then the rows as well, so each file is once the first one missing.
// Only the prefix and the file name are compared, since the rest of the text is DuckDB's own.
TEST_F(ChunkReader, MissingFilesFailWithTheEngineMessage) {
    const ChunkFiles files = written(0, 2);
    QFile::remove(files.sumsPath);
    const auto noSums = readChunk(files, 0, 2, testing::sampleShape());
    EXPECT_TRUE(noSums.error.startsWith("DuckDB: ")) << noSums.error.toStdString();
    EXPECT_TRUE(noSums.error.contains("sums.parquet")) << noSums.error.toStdString();
    QFile::remove(files.rowsPath);
    EXPECT_TRUE(readChunk(files, 0, 2, testing::sampleShape()).error.startsWith("DuckDB: "));
}

// A chunk file swapped for a FIFO or a link to a device while it waits to be read again is
// refused at once: the engine would wait for a writer, or read without end. Should the reader
// wait all the same, opening the FIFO's other end after a while lets it go.
TEST_F(ChunkReader, RefusesAFileThatIsThereButIsNoRegularFile) {
    const struct {
        const char* name;
        bool rows; // which of the two files is swapped
        bool fifo; // a FIFO, or a link to /dev/zero
    } cases[] = {{"the sums a FIFO", false, true},
                 {"the rows a FIFO", true, true},
                 {"the sums a link to a device", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChunkFiles files = written(0, 2);
        const QString swapped = c.rows ? files.rowsPath : files.sumsPath;
        // mkfifo and QFile::link both fail when the path already exists.
        ASSERT_TRUE(QFile::remove(swapped));
        const QByteArray path = QFile::encodeName(swapped);
        ASSERT_TRUE(c.fifo ? ::mkfifo(path.constData(), 0600) == 0
                           : QFile::link(QStringLiteral("/dev/zero"), swapped));
        // Tells the helper thread that readChunk has returned.
        std::promise<void> read;
        // Waits up to 20 seconds and does nothing if the read ends in that time. It may hold
        // `path` by reference because it is joined before `path` goes out of scope.
        std::thread release([&path, done = read.get_future()] {
            if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
                return;
            // With O_NONBLOCK the open fails at once when nobody has the FIFO open for reading, so
            // this thread cannot hang as well. If a reader is waiting, opening and closing the
            // other end gives it an end of file.
            const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        });
        const auto chunk = readChunk(files, 0, 2, testing::sampleShape());
        // Has to come before join, which would otherwise wait out the full 20 seconds.
        read.set_value();
        release.join();
        EXPECT_TRUE(chunk.error.endsWith(QStringLiteral("is not a regular file.")))
            << chunk.error.toStdString();
        // Removes the FIFO or link, so that the next call of written creates a regular file and
        // does not write into it.
        QFile::remove(swapped);
    }
}

// Chunk files also arrive from other machines: a NULL where the partial needs a value, or a
// column of another type, is refused by name instead of being read as whatever bytes are there.
TEST_F(ChunkReader, RefusesMissingValuesAndForeignTypes) {
    // Rows are counted from 1 in the messages, so pair 2 of a chunk that starts at 0 is row 3.
    const QString rows = "pairs-000000000-000000004.rows.parquet";
    const QString sums = "pairs-000000000-000000004.sums.parquet";
    // The lists with a NULL element have two entries, within the 3 targets and 12 years of the
    // sample shape, so it is the NULL that gets them refused and not their length. A type has to
    // match exactly: "trials" as BIGINT is refused even though its values would fit an INTEGER,
    // and so is "fund" as a list of doubles.
    const struct {
        bool inSums;
        const char* select;
        QString error;
    } cases[] = {
        {false,
         "SELECT * REPLACE (CASE WHEN pair = 2 THEN NULL ELSE product END AS product) FROM {file}",
         "Chunk " + rows + " has no value in column \"product\" of row 3."},
        {false, "SELECT * REPLACE (NULL::INTEGER AS sp_code) FROM {file}",
         "Chunk " + rows + " has no value in column \"sp_code\" of row 1."},
        {false,
         "SELECT * REPLACE (CASE WHEN pair = 3 THEN NULL ELSE face_amount END AS face_amount) FROM "
         "{file}",
         "Chunk " + rows + " has no value in column \"face_amount\" of row 4."},
        {false, "SELECT * REPLACE (CASE WHEN pair = 3 THEN NULL ELSE pair END AS pair) FROM {file}",
         "Chunk " + rows + " has no value in column \"pair\" of row 4."},
        {false, "SELECT * REPLACE ([0.5, NULL]::DOUBLE[] AS target_probability) FROM {file}",
         "Chunk " + rows + " has no value in column \"target_probability\" of row 1."},
        {false, "SELECT * REPLACE (['a', NULL]::VARCHAR[] AS stresses) FROM {file}",
         "Chunk " + rows + " has no value in column \"stresses\" of row 1."},
        {false, "SELECT * REPLACE ([1.0, NULL]::DOUBLE[] AS margin_p95) FROM {file}",
         "Chunk " + rows + " has no value in column \"margin_p95\" of row 1."},
        {false, "SELECT * REPLACE (trials::BIGINT AS trials) FROM {file}",
         "Chunk " + rows + " has the wrong type in column \"trials\"."},
        {false, "SELECT * REPLACE (1.5::DOUBLE AS fund_p50) FROM {file}",
         "Chunk " + rows + " has the wrong type in column \"fund_p50\"."},
        {false, "SELECT * REPLACE (pair::VARCHAR AS pair) FROM {file}",
         "Chunk " + rows + " has the wrong type in column \"pair\"."},
        {true,
         "SELECT * REPLACE (CASE WHEN trial = 2 THEN NULL ELSE trial END AS trial) FROM {file}",
         "Chunk " + sums + " has no value in column \"trial\" of row 3."},
        {true, "SELECT * REPLACE ([1, NULL]::BIGINT[] AS margin) FROM {file}",
         "Chunk " + sums + " has no value in column \"margin\" of row 1."},
        {true, "SELECT * REPLACE (fund::DOUBLE[] AS fund) FROM {file}",
         "Chunk " + sums + " has the wrong type in column \"fund\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.select);
        const ChunkFiles files = written(0, 4);
        // Changes one of the two files; the other stays as written.
        rewrite(c.inSums ? files.sumsPath : files.rowsPath, c.select);
        const auto read = readChunk(files, 0, 4, testing::sampleShape());
        EXPECT_FALSE(read.value.has_value());
        EXPECT_EQ(read.error, c.error);
    }
}

// NULL lists carry no elements; a NULL element of "solved_premium" is a premium not solved.
TEST_F(ChunkReader, NullListsAreEmpty) {
    // Pair 0 gets a NULL list of premiums and pair 1 a list whose first element is NULL, so both
    // meanings of NULL appear in one file.
    const ChunkFiles files = written(0, 2);
    rewrite(files.rowsPath,
            "SELECT * REPLACE (NULL::VARCHAR[] AS stresses, NULL::DOUBLE[] AS fund_p05, "
            "CASE WHEN pair = 0 THEN NULL ELSE [NULL, 2.5] END::DOUBLE[] AS solved_premium, "
            "[0.5]::DOUBLE[] AS target_probability) FROM {file}");
    const auto read = readChunk(files, 0, 2, testing::sampleShape());
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    const auto& row = read.value->rows[1];
    EXPECT_TRUE(row.stresses.isEmpty());
    EXPECT_TRUE(row.fundBand.p05.empty());
    // One target beside two premiums: the lengths of the two lists are not compared with each
    // other.
    EXPECT_EQ(row.targetProbability, QList<double>({0.5}));
    ASSERT_EQ(row.solvedPremium.size(), 2);
    // A NULL element keeps its place in the list, so 2.5 stays at index 1.
    EXPECT_FALSE(row.solvedPremium[0].has_value());
    EXPECT_EQ(row.solvedPremium[1], 2.5);
    EXPECT_TRUE(read.value->rows[0].solvedPremium.isEmpty());
}

// A real study's partials, split into two chunks, come back exactly and assemble as before.
TEST_F(ChunkReader, RoundTripsTheFixtureStudy) {
    using kivo::analysis::AdequacyStudy;
    const auto inputs = testing::fixtureStudyInputs();
    ASSERT_TRUE(inputs.ok()) << inputs.error.toStdString();
    const std::int64_t pairs = AdequacyStudy::pairCount(*inputs.value);
    // With at least three pairs, neither half is empty: 3 pairs split into [0, 1) and [1, 3).
    ASSERT_GT(pairs, 2);
    const std::int64_t middle = pairs / 2;
    QList<StudyPartial> partials;
    // The later half comes first, so assemble is given the partials out of order.
    for (const auto& [first, end] :
         {std::pair{middle, pairs}, std::pair{std::int64_t(0), middle}}) {
        const StudyPartial partial = AdequacyStudy::executeRange(*inputs.value, first, end, {});
        const ChunkFiles files = chunkFilesFor(dir_.path(), first, end);
        ASSERT_TRUE(writeChunk(partial, files).ok());
        // The shape comes from the study's own inputs here, not from the sample shape of the other
        // tests.
        const auto read = readChunk(files, first, end, ChunkShape::of(*inputs.value));
        ASSERT_TRUE(read.ok()) << read.error.toStdString();
        ASSERT_EQ(read.value->rows.size(), partial.rows.size());
        // first + i is the pair number, so a failure names the pair and not its place in the
        // chunk.
        for (qsizetype i = 0; i < partial.rows.size(); ++i)
            testing::expectSameRow(partial.rows[i], read.value->rows[i], int(first + i));
        EXPECT_EQ(read.value->sums, partial.sums);
        // Keeps what was read from the files, not the partial in memory, so assemble works on
        // stored data.
        partials.append(*read.value);
    }
    const auto assembled =
        AdequacyStudy::assemble(*inputs.value, partials, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(assembled.ok()) << assembled.error.toStdString();
    // One row for each pair of the study, so none was lost or doubled where the chunks meet.
    EXPECT_EQ(assembled.value->rows.size(), pairs);
}

} // namespace
} // namespace kivo::storage
