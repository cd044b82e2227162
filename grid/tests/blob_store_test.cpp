/*
 * Exercises a store that keeps content under its SHA-256 hash and lays out job folders from it.
 * The tests put blobs in, then ask `materialize` to copy them to the paths a bundle lists,
 * comparing exact bytes, exact messages and the files left on disk. Failures are provoked with
 * real file system obstacles, such as a plain file where a folder belongs, a named pipe in place
 * of a blob and a link that appears during a copy.
 */
#include "grid/worker/blob_store.h"

#include "grid/tests/support/folder_files.h"
#include "grid/worker/content_address.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::grid {
namespace {

using test::filesBelow;
using test::readAll;
using test::writeAll;

class BlobStoreTest : public ::testing::Test {
protected:
    // Declared first because the paths of `store` and `job` are built from it. `job` is only a
    // path: no folder exists there until a test or `materialize` makes one, so a test can put an
    // obstacle in its way beforehand.
    QTemporaryDir dir;
    BlobStore store{dir.filePath(QStringLiteral("store"))};
    QString job = dir.filePath(QStringLiteral("jobs/1-1"));

    // Stores `content` and returns its hash.
    QString stored(const QByteArray& content) {
        const QString hash = sha256Hex(content);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_EQ(store.put(hash, content), QString());
        return hash;
    }
};

TEST_F(BlobStoreTest, BlobLiesUnderItsHashAndHoldsExactlyTheContent) {
    // The explicit length matters: built from the literal alone, the array would end at the
    // embedded NUL and lose the bytes after it.
    const QByteArray content("SPCODE,POL_NUMBER\r\n101,A1\r\n\x00\xff", 30);
    const QString hash = stored(content);
    EXPECT_EQ(store.blobPath(hash),
              dir.filePath(QStringLiteral("store/blobs/%1/%2").arg(hash.left(2), hash)));
    EXPECT_EQ(readAll(store.blobPath(hash)), content);
    EXPECT_TRUE(store.contains(hash));
    // Nothing but the blob is left beside it: the temporary file was renamed into place.
    EXPECT_EQ(filesBelow(store.root()),
              QStringList{QStringLiteral("blobs/%1/%2").arg(hash.left(2), hash)});
}

TEST_F(BlobStoreTest, PutRefusesABadHashOrContentOfAnotherHash) {
    const QByteArray content("abc");
    const QString hash = sha256Hex(content);
    EXPECT_EQ(store.put(hash.toUpper(), content), QStringLiteral("Invalid content hash."));
    // In many regular expression engines `$` also matches just before a final newline, so a hash
    // check written that way would let this one through.
    EXPECT_EQ(store.put(hash + QLatin1Char('\n'), content),
              QStringLiteral("Invalid content hash."));
    EXPECT_EQ(store.put(hash, "abd"),
              QStringLiteral("Received data does not match its hash %1.").arg(hash.left(12)));
    EXPECT_FALSE(store.contains(hash));
    EXPECT_FALSE(QFileInfo::exists(store.blobPath(hash)));
}

TEST_F(BlobStoreTest, PutReplacesADamagedBlobWithTheRightBytes) {
    const QByteArray content("model points");
    const QString hash = sha256Hex(content);
    // The right name is no proof of the right bytes: a `put` that skipped names already present
    // would leave this damage in place.
    writeAll(store.blobPath(hash), "damaged");
    EXPECT_EQ(store.put(hash, content), QString());
    EXPECT_EQ(readAll(store.blobPath(hash)), content);
}

TEST_F(BlobStoreTest, PutNamesTheCacheFolderItCannotCreate) {
    // A file named `blobs` blocks the folder for every user, root included, which removing write
    // permission would not do.
    writeAll(store.root() + QStringLiteral("/blobs"), "a file where the folder belongs");
    const QByteArray content("abc");
    const QString hash = sha256Hex(content);
    EXPECT_EQ(store.put(hash, content),
              QStringLiteral("Cannot create the cache folder %1.")
                  .arg(QDir::toNativeSeparators(QFileInfo(store.blobPath(hash)).absolutePath())));
}

TEST_F(BlobStoreTest, ContainsNeedsAValidHashAndAFile) {
    const QString hash = stored("abc");
    EXPECT_TRUE(store.contains(hash));
    EXPECT_FALSE(store.contains(sha256Hex("abd")));
    // A file does exist at the upper-case path, so only the check of the hash itself can make
    // `contains` answer false.
    writeAll(store.blobPath(hash.toUpper()), "abc");
    EXPECT_FALSE(store.contains(hash.toUpper()));
}

TEST_F(BlobStoreTest, MaterializeCopiesEachFileToItsPath) {
    const QString a = stored("a,b\n1,2\n");
    const QString b = stored("{}\n");
    // Two paths share the hash `a`, so one blob has to yield two separate files. The sizes are the
    // true byte counts: 8 for "a,b\n1,2\n" and 3 for "{}\n".
    const QList<BundleFile> files{{QStringLiteral("data/modelpoints/a.csv"), a, 8},
                                  {QStringLiteral("kivo.project.json"), b, 3},
                                  {QStringLiteral("data/copy of a.csv"), a, 8}};
    ASSERT_EQ(store.materialize(files, job), QString());
    EXPECT_EQ(filesBelow(job), (QStringList{QStringLiteral("data/copy of a.csv"),
                                            QStringLiteral("data/modelpoints/a.csv"),
                                            QStringLiteral("kivo.project.json")}));
    EXPECT_EQ(readAll(job + QStringLiteral("/data/copy of a.csv")), QByteArray("a,b\n1,2\n"));
    EXPECT_EQ(readAll(job + QStringLiteral("/kivo.project.json")), QByteArray("{}\n"));
}

TEST_F(BlobStoreTest, MaterializeCopiesEveryByteWhateverTheSize) {
    // Empty, and larger than the copy's one-megabyte chunks by a few bytes.
    QByteArray large(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, and 1,048,576 divided by 251 leaves 149. Each chunk
    // therefore starts at another point of the pattern, and a chunk lost, doubled or out of order
    // shows up in the comparison.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 131 % 251);
    const QList<QByteArray> contents{QByteArray(), large};
    QList<BundleFile> files;
    // The name takes the list's size before the append, giving f0 and then f1, so `files[i]` lines
    // up with `contents[i]` below.
    for (const QByteArray& content : contents)
        files.append({QStringLiteral("f%1").arg(files.size()), stored(content), content.size()});
    ASSERT_EQ(store.materialize(files, job), QString());
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(readAll(job + QLatin1Char('/') + files[i].path), contents[i]) << i;
}

TEST_F(BlobStoreTest, MaterializeEmptiesAnEarlierJobFolderFirst) {
    writeAll(job + QStringLiteral("/old/stale.csv"), "stale");
    // Qt's folder listings leave out hidden entries unless asked for them, so emptying the folder
    // by a plain listing would miss this file.
    writeAll(job + QStringLiteral("/.hidden"), "stale");
    // An empty bundle still has to produce an empty job folder, not skip the work.
    ASSERT_EQ(store.materialize({}, job), QString());
    EXPECT_TRUE(QFileInfo(job).isDir());
    EXPECT_EQ(filesBelow(job), QStringList());
}

TEST_F(BlobStoreTest, MaterializeStopsAtTheFirstFailure) {
    const QString a = stored("a");
    const QString b = stored("b");
    const QString absent = sha256Hex("never stored");
    // `left` is what remains in the job folder after the failure. Files copied before the failing
    // one stay, as nothing is rolled back: in the first case x.csv is written once and the second
    // entry of that name is refused.
    const struct {
        const char* name;
        QList<BundleFile> files;
        QString message;
        QStringList left;
    } cases[] = {
        {"one path twice",
         {{QStringLiteral("x.csv"), a, 1}, {QStringLiteral("x.csv"), b, 1}},
         QStringLiteral("Cannot write x.csv."),
         {QStringLiteral("x.csv")}},
        {"unsafe path",
         {{QStringLiteral("x.csv"), a, 1}, {QStringLiteral("../escape.csv"), b, 1}},
         QStringLiteral("Refusing unsafe path \"../escape.csv\"."),
         {QStringLiteral("x.csv")}},
        {"absolute path",
         {{QStringLiteral("/tmp/escape.csv"), b, 1}},
         QStringLiteral("Refusing unsafe path \"/tmp/escape.csv\"."),
         {}},
        {"content not stored",
         {{QStringLiteral("x.csv"), absent, 1}},
         QStringLiteral("Missing content for x.csv."),
         {}},
        {"invalid hash",
         {{QStringLiteral("x.csv"), a.toUpper(), 1}},
         QStringLiteral("Missing content for x.csv."),
         {}},
        {"a file where a folder belongs",
         {{QStringLiteral("data"), a, 1}, {QStringLiteral("data/x.csv"), b, 1}},
         QStringLiteral("Cannot create the folder for data/x.csv."),
         {QStringLiteral("data")}},
    };
    // All cases share one job folder. This works because each `materialize` empties it first:
    // "absolute path" expects no files although the case before it left x.csv.
    for (const auto& c : cases) {
        EXPECT_EQ(store.materialize(c.files, job), c.message) << c.name;
        EXPECT_EQ(filesBelow(job), c.left) << c.name;
    }
}

TEST_F(BlobStoreTest, MaterializeNeverWritesThroughALinkThatAppearsInTheJobFolder) {
    // The first file's content comes through a named pipe, which holds its copy until the test
    // writes to it; meanwhile a folder of the job becomes a link to a folder outside.
    const QByteArray first("first");
    const QString pipe = store.blobPath(sha256Hex(first));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(pipe).absolutePath()));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Open for reading and writing, so that neither this open nor the copy's waits for the other.
    const int writer = ::open(QFile::encodeName(pipe).constData(), O_RDWR);
    ASSERT_GE(writer, 0);
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    const QList<BundleFile> files{{QStringLiteral("a.csv"), sha256Hex(first), first.size()},
                                  {QStringLiteral("sub/b.csv"), stored("second"), 6}};

    QString error;
    // `error` is written on this thread and may be read only after the join.
    std::thread materializing([&] { error = store.materialize(files, job); });
    // The copy of a.csv has begun once its file exists.
    bool linked = false;
    // Polls every 5 ms for about 10 seconds at most. The link must come after a.csv exists, since
    // `materialize` empties the job folder at its start and would remove an earlier one, and
    // before the pipe is fed, since sub/b.csv is copied next.
    for (int waited = 0; waited < 10000 && !linked; waited += 5) {
        if (QFileInfo::exists(job + QStringLiteral("/a.csv")))
            linked = QFile::link(outside, job + QStringLiteral("/sub"));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // EXPECT, not ASSERT: returning before the join would destroy a running std::thread, which
    // ends the whole program. For the same reason `linked` is asserted only after the join.
    // Closing the pipe's write end then lets the copy reach the end of its input.
    EXPECT_EQ(::write(writer, first.constData(), static_cast<size_t>(first.size())), first.size());
    ::close(writer);
    materializing.join();

    ASSERT_TRUE(linked);
    EXPECT_EQ(error, QStringLiteral("Refusing path \"sub/b.csv\" outside the job folder."));
    // The refusal has to come before anything is created: even an empty b.csv in the outside
    // folder would fail here.
    EXPECT_EQ(filesBelow(outside), QStringList());
    EXPECT_EQ(readAll(job + QStringLiteral("/a.csv")), first);
}

TEST_F(BlobStoreTest, MaterializeNamesAJobFolderItCannotCreate) {
    // With `jobs` a plain file, the folder jobs/1-1 cannot be made, and that must be reported even
    // though the bundle has no files to copy.
    writeAll(dir.filePath(QStringLiteral("jobs")), "a file where the folder belongs");
    EXPECT_EQ(store.materialize({}, job), QStringLiteral("Cannot create %1.").arg(job));
}

} // namespace
} // namespace kivo::grid
