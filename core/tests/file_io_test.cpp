#include "core/file_io.h"

#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace kivo;

using kivo::test::contentOf;
using kivo::test::writeRaw;

TEST(Outcome, SuccessHoldsValueAndFailureKeepsTextUnchanged) {
    auto ok = Outcome<int>::success(7);
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(*ok.value, 7);
    EXPECT_TRUE(ok.error.isEmpty());

    auto failed = Outcome<int>::failure(QString());
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error.isEmpty()) << "an outcome keeps its text unchanged";

    EXPECT_EQ(Status::failure(QString()).error, "Unknown error");
    EXPECT_EQ(failureText("Disk full."), "Disk full.");
    EXPECT_TRUE(Status::success().ok());
}

TEST(ReadFile, AcceptsExactlyTheLimitAndRefusesOneByteMore) {
    QTemporaryDir dir;
    const QString path = dir.filePath("data.bin");
    writeRaw(path, QByteArray(100, 'x'));

    auto atLimit = io::readFile(path, 100);
    ASSERT_TRUE(atLimit.ok()) << atLimit.error.toStdString();
    EXPECT_EQ(atLimit.value->size(), 100);

    auto above = io::readFile(path, 99);
    ASSERT_FALSE(above.ok());
    EXPECT_EQ(above.error,
              QString("%1 is 0.0 MB, above the 0 MB limit for in-memory files. Convert "
                      "large data to Parquet.")
                  .arg(QDir::toNativeSeparators(path)));
}

TEST(ReadFile, SmallFileUnderALargeLimitHoldsNoLargeBuffer) {
    QTemporaryDir dir;
    const QString path = dir.filePath("small.json");
    writeRaw(path, "{}");
    const auto result = io::readFile(path, io::kJsonFileLimit);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(*result.value, "{}");
    EXPECT_LT(result.value->capacity(), 1 << 20)
        << "the read buffer follows the file, not the limit";
}

TEST(ReadFile, ContentBeyondTheMeasuredSizeIsReadUpToTheLimit) {
    // Files under /proc report size 0 yet hold text, like a file that grows after it was measured.
    const QString path = QStringLiteral("/proc/self/status");
    if (!QFileInfo(path).isFile())
        GTEST_SKIP() << "no /proc file system here";
    ASSERT_EQ(QFileInfo(path).size(), 0);

    const auto whole = io::readFile(path, io::kJsonFileLimit);
    ASSERT_TRUE(whole.ok()) << whole.error.toStdString();
    EXPECT_TRUE(whole.value->startsWith("Name:")) << whole.value->left(40).toStdString();
    EXPECT_GT(whole.value->size(), 100);

    const auto capped = io::readFile(path, 10);
    EXPECT_FALSE(capped.ok());
    EXPECT_TRUE(capped.error.startsWith(path + " is 0.0 MB, above the 0 MB limit"))
        << capped.error.toStdString();
}

// The path is text: per-cent signs in it stay as written and take no number's place.
TEST(ReadFile, SizeMessageKeepsPerCentSignsOfThePath) {
    QTemporaryDir dir;
    const QString path = dir.filePath("100%2 %1 %3.bin");
    writeRaw(path, QByteArray(100, 'x'));
    EXPECT_EQ(io::readFile(path, 99).error,
              QDir::toNativeSeparators(path) + " is 0.0 MB, above the 0 MB limit for in-memory "
                                               "files. Convert large data to Parquet.");
}

TEST(ReadFile, SizeMessagePrintsOneDecimalAndWholeLimit) {
    QTemporaryDir dir;
    const QString path = dir.filePath("big.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(300LL * 1024 * 1024)); // sparse: no real disk use
    file.close();

    auto result = io::readFile(path, io::kJsonFileLimit);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error, QString("%1 is 300.0 MB, above the 256 MB limit for in-memory files. "
                                    "Convert large data to Parquet.")
                                .arg(QDir::toNativeSeparators(path)));
}

TEST(ReadFile, RefusesMissingFilesFoldersAndFifos) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("none.json");
    EXPECT_EQ(io::readFile(missing, 10).error,
              "File not found: " + QDir::toNativeSeparators(missing));

    // A folder passes the existence test and fails at open, whatever its size on disk.
    for (const std::int64_t limit : {std::int64_t(1) << 20, std::int64_t(10), std::int64_t(0)})
        EXPECT_TRUE(
            io::readFile(dir.path(), limit)
                .error.startsWith("Cannot open " + QDir::toNativeSeparators(dir.path()) + ": "))
            << limit;

    // A FIFO has size 0 and would block a reader forever; a device, or a link to one, never
    // ends. Neither is opened in a way that waits, whole or in part.
    const QString fifo = dir.filePath("pipe");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zeroLink = dir.filePath("zero");
    ASSERT_TRUE(QFile::link("/dev/zero", zeroLink));
    for (const QString& special : {fifo, zeroLink, QStringLiteral("/dev/zero")}) {
        const QString refusal = QDir::toNativeSeparators(special) + " is not a regular file.";
        EXPECT_EQ(io::readFile(special, 10).error, refusal);
        EXPECT_EQ(io::readFileStart(special, 10).error, refusal);
    }
}

TEST(WriteFileAtomic, CreatesMissingFoldersAndReplacesContent) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a/b/c/file.txt");
    EXPECT_EQ(io::writeFileAtomic(path, "one"), QString());
    EXPECT_EQ(contentOf(path), "one");
    EXPECT_EQ(io::writeFileAtomic(path, "two"), QString());
    EXPECT_EQ(contentOf(path), "two");
}

TEST(WriteFileAtomic, FolderThatCannotBeCreatedIsReported) {
    QTemporaryDir dir;
    writeRaw(dir.filePath("plain"), "x");
    const QString folder = QDir(dir.filePath("plain")).absoluteFilePath("sub");
    EXPECT_EQ(io::writeFileAtomic(folder + "/file.txt", "data"),
              "Cannot create folder " + QDir::toNativeSeparators(folder));
}

TEST(WriteFileAtomic, FailedWriteLeavesOldContent) {
    // Large content fails while writing; small content sits in the file's buffer and fails only
    // when flushed, which must be caught before the replacement is committed.
    for (const qsizetype size : {qsizetype(1) << 20, qsizetype(2000)}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("keep.txt");
        writeRaw(path, "old content");

        // Cap the size of any file this process writes so the new content cannot be stored.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit capped = previous;
        capped.rlim_cur = 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
        const QString error = io::writeFileAtomic(path, QByteArray(size, 'n'));
        setrlimit(RLIMIT_FSIZE, &previous);

        EXPECT_TRUE(error.startsWith("Write failed for " + QDir::toNativeSeparators(path) + ": "))
            << size << ": " << error.toStdString();
        EXPECT_EQ(contentOf(path), "old content") << size;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.txt"})
            << "the temporary file is removed";
    }
}
