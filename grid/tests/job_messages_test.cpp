/*
 * Tests the messages through which a worker gets its work: the job itself, the list of missing
 * hashes, the file contents and the ready reply. Each is written to a CBOR map whose key order is
 * checked, then read back, also from maps with values of the wrong type. For the job this is a
 * table: each row changes a fresh copy of one valid map and names the error or the values
 * expected. A bad id or file entry refuses the job, while odd sizes, thread counts, flags and
 * names fall back to plain defaults.
 */
#include "grid/wire/job_messages.h"

#include "core/tests/support/text_printers.h"
#include "grid/tests/support/case_names.h"
#include "grid/tests/support/cbor_keys.h"

#include <QCborArray>

#include <gtest/gtest.h>

#include <functional>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

// Both have the length of a SHA-256 in hexadecimal, 64 lower-case digits: one letter 64 times, and
// 16 digits repeated 4 times.
const QString hashA = QString(64, QLatin1Char('a'));
const QString hashB = QStringLiteral("0123456789abcdef").repeated(4);

JobMessage sampleJob() {
    JobMessage job;
    job.jobId = QStringLiteral("Plan_A-1765935000000");
    job.runPlan = QStringLiteral("Plan A");
    job.runConfig = QStringLiteral("Base run");
    // The values are chosen to show losses on the way. 5,000,000,000 is above 4,294,967,295 and
    // would not survive a 32-bit size, and the second path holds a space and a letter outside
    // ASCII.
    job.files = {{QStringLiteral("kivo.project.json"), hashA, 120},
                 {QStringLiteral("data/modelpoints/é mp.csv"), hashB, 5000000000LL}};
    // True and 4 differ from the false and 0 that unreadable values give, so a key lost on the way
    // would show.
    job.chunks = true;
    job.threads = 4;
    return job;
}

TEST(JobMessage, TravelsWithItsKeysInOrderAndReadsBack) {
    const JobMessage job = sampleJob();
    const QCborMap map = job.toCbor();
    EXPECT_EQ(keysOf(map),
              (QStringList{"type", "job", "runPlan", "runConfig", "files", "chunks", "threads"}));
    EXPECT_EQ(keysOf(map.value(QLatin1String("files")).toArray().at(0).toMap()),
              (QStringList{"path", "sha256", "size"}));
    // Through the bytes of a frame, as a worker receives it.
    const auto read = JobMessage::read(QCborValue::fromCbor(map.toCborValue().toCbor()).toMap());
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.value->jobId, job.jobId);
    EXPECT_EQ(read.value->runPlan, job.runPlan);
    EXPECT_EQ(read.value->runConfig, job.runConfig);
    EXPECT_EQ(read.value->files, job.files);
    EXPECT_TRUE(read.value->chunks);
    EXPECT_EQ(read.value->threads, 4);
}

// One change to the sample job's map and what the worker makes of it.
struct JobCase {
    const char* name;
    std::function<void(QCborMap&)> change;
    QString error;                                // empty: accepted
    // May be empty for an accepted job too; then being accepted is all that the row asks.
    std::function<void(const JobMessage&)> check; // for accepted jobs
};

QCborMap entry(const QString& path, const QString& hash) {
    QCborMap file;
    file.insert(QLatin1String("path"), path);
    file.insert(QLatin1String("sha256"), hash);
    file.insert(QLatin1String("size"), 1);
    return file;
}

// Repeats one entry, so the row with 100,000 files also shows that the limit counts entries and
// that equal paths are not refused.
QCborArray manyFiles(qsizetype count) {
    QCborArray files;
    const QCborMap one = entry(QStringLiteral("a.csv"), hashA);
    for (qsizetype i = 0; i < count; ++i)
        files.append(one);
    return files;
}

// Builds the table when the tests are registered, while the changes run later. The helpers
// therefore return lambdas that hold their values by copy.
std::vector<JobCase> jobCases() {
    const QString invalidId = QStringLiteral("Invalid job id.");
    const QString fileCount = QStringLiteral("A job needs between 1 and 100,000 files.");
    const auto id = [](QCborValue value) {
        return [value](QCborMap& map) { map.insert(QLatin1String("job"), value); };
    };
    const auto files = [](QCborValue value) {
        return [value](QCborMap& map) { map.insert(QLatin1String("files"), value); };
    };
    // Only the pointer to the name is kept, so it must be a string literal or something else that
    // lives as long as the tests.
    const auto key = [](const char* name, QCborValue value) {
        return [name, value](QCborMap& map) { map.insert(QLatin1String(name), value); };
    };
    // Replaces the whole file list with a single entry, so that the check can read the result at
    // files[0].
    const auto sizeOf = [](QCborValue value) {
        return [value](QCborMap& map) {
            QCborMap file = entry(QStringLiteral("a.csv"), hashA);
            file.insert(QLatin1String("size"), value);
            map.insert(QLatin1String("files"), QCborArray{file});
        };
    };
    // The limits are tested on both sides: 80 characters pass and 81 fail, 100,000 files pass and
    // 100,001 fail. "ab\n" is there because a `$` in many pattern languages also matches before a
    // final line feed. An entry that is not a map has no path to report, hence the empty quotes in
    // its error. With several bad entries the first one counts: "b.csv" is named and "../c" is
    // not.
    return {
        {"id of 80 characters", id(QString(80, QLatin1Char('x'))), {}, {}},
        {"id of two dots", id(QStringLiteral("..")), {}, {}},
        {"id of 81 characters", id(QString(81, QLatin1Char('x'))), invalidId, {}},
        {"empty id", id(QString()), invalidId, {}},
        {"id with a slash", id(QStringLiteral("a/b")), invalidId, {}},
        {"id with a space", id(QStringLiteral("a b")), invalidId, {}},
        {"id with a line feed at the end", id(QStringLiteral("ab\n")), invalidId, {}},
        {"id as an integer", id(7), invalidId, {}},
        {"no id", [](QCborMap& map) { map.remove(QLatin1String("job")); }, invalidId, {}},
        {"100,000 files",
         files(manyFiles(100000)),
         {},
         [](const JobMessage& job) { EXPECT_EQ(job.files.size(), 100000); }},
        {"100,001 files", files(manyFiles(100001)), fileCount, {}},
        {"no files", files(QCborArray()), fileCount, {}},
        {"files not an array", files(QStringLiteral("a.csv")), fileCount, {}},
        {"files absent", [](QCborMap& map) { map.remove(QLatin1String("files")); }, fileCount, {}},
        {"an entry that is not a map",
         files(QCborArray{entry("a.csv", hashA), 5}),
         QStringLiteral("Refusing unsafe job file \"\"."),
         {}},
        {"a path leaving the project",
         files(QCborArray{entry("../shared/mp.csv", hashA)}),
         QStringLiteral("Refusing unsafe job file \"../shared/mp.csv\"."),
         {}},
        {"an absolute path",
         files(QCborArray{entry("/etc/passwd", hashA)}),
         QStringLiteral("Refusing unsafe job file \"/etc/passwd\"."),
         {}},
        {"an upper-case hash, the first bad entry reported",
         files(QCborArray{entry("a.csv", hashA), entry("b.csv", hashA.toUpper()),
                          entry("../c", hashA)}),
         QStringLiteral("Refusing unsafe job file \"b.csv\"."),
         {}},
        {"a hash as bytes",
         files(QCborArray{[] {
             // toLatin1 gives a QByteArray, which CBOR stores as a byte string. The characters are
             // a valid hash, so only the type is wrong.
             QCborMap file = entry("a.csv", hashA);
             file.insert(QLatin1String("sha256"), hashA.toLatin1());
             return file;
         }()}),
         QStringLiteral("Refusing unsafe job file \"a.csv\"."),
         {}},
        {"size as a double is truncated",
         sizeOf(12.9),
         {},
         [](const JobMessage& job) { EXPECT_EQ(job.files[0].size, 12); }},
        {"size as text reads 0",
         sizeOf(QStringLiteral("12")),
         {},
         [](const JobMessage& job) { EXPECT_EQ(job.files[0].size, 0); }},
        {"negative threads read 0",
         key("threads", -3),
         {},
         [](const JobMessage& job) { EXPECT_EQ(job.threads, 0); }},
        {"threads as a double are truncated",
         key("threads", 2.9),
         {},
         [](const JobMessage& job) { EXPECT_EQ(job.threads, 2); }},
        {"threads as text read 0",
         key("threads", QStringLiteral("8")),
         {},
         [](const JobMessage& job) { EXPECT_EQ(job.threads, 0); }},
        {"chunks only when true",
         key("chunks", 1),
         {},
         [](const JobMessage& job) { EXPECT_FALSE(job.chunks); }},
        {"names absent read empty",
         [](QCborMap& map) {
             // Covers two cases at once: runPlan is missing and runConfig has the wrong type, and
             // both must read as empty without refusing the job.
             map.remove(QLatin1String("runPlan"));
             map.insert(QLatin1String("runConfig"), 3);
         },
         {},
         [](const JobMessage& job) {
             EXPECT_TRUE(job.runPlan.isEmpty());
             EXPECT_TRUE(job.runConfig.isEmpty());
         }},
        {"unknown keys ignored", key("extra", QStringLiteral("x")), {}, {}},
    };
}

class JobMessageTable : public testing::TestWithParam<JobCase> {};

TEST_P(JobMessageTable, ReadsAsTheWorkerDoes) {
    const JobCase& c = GetParam();
    // Every case starts from a new map, so no change carries over into another row.
    QCborMap map = sampleJob().toCbor();
    c.change(map);
    const auto read = JobMessage::read(map);
    // An empty error marks a row whose job must be accepted. For a refused job there is no value
    // to look at, so the test ends after comparing the text.
    if (!c.error.isEmpty()) {
        EXPECT_EQ(read.error, c.error);
        return;
    }
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    if (c.check)
        c.check(*read.value);
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobMessageTable, testing::ValuesIn(jobCases()), caseName<JobCase>);

TEST(MissingMessage, ListsHashesAndReadsOnlyTexts) {
    const QCborMap map = MissingMessage{QStringLiteral("j1"), {hashA, hashB}}.toCbor();
    EXPECT_EQ(keysOf(map), (QStringList{"type", "job", "sha256"}));
    EXPECT_EQ(MissingMessage::read(map).hashes, (QStringList{hashA, hashB}));
    QCborMap odd = map;
    // An entry that is not text becomes an empty string and is not dropped, so [hashA, 5] reads as
    // two entries and the positions stay as sent.
    odd.insert(QLatin1String("sha256"), QCborArray{hashA, 5});
    EXPECT_EQ(MissingMessage::read(odd).hashes, (QStringList{hashA, QString()}));
    // A single text in place of the array is not taken as a list of one; the result is empty.
    odd.insert(QLatin1String("sha256"), hashA);
    EXPECT_TRUE(MissingMessage::read(odd).hashes.isEmpty());
}

TEST(BlobMessage, CarriesBytesAndReadsOtherTypesAsEmpty) {
    // The length 8 is given explicitly, one zero byte and seven letters. Without it QByteArray
    // would stop at the zero byte and hold nothing, and the test could not show that contents
    // survive as binary data.
    const QCborMap map = BlobMessage{hashA, QByteArray("\0content", 8)}.toCbor();
    EXPECT_EQ(keysOf(map), (QStringList{"type", "sha256", "data"}));
    const BlobMessage read = BlobMessage::read(map);
    EXPECT_EQ(read.sha256, hashA);
    EXPECT_EQ(read.data, QByteArray("\0content", 8));
    QCborMap asText = map;
    // Text under "data" is not converted to bytes, so the result is empty rather than the seven
    // letters.
    asText.insert(QLatin1String("data"), QStringLiteral("content"));
    EXPECT_TRUE(BlobMessage::read(asText).data.isEmpty());
}

TEST(ReadyMessage, ReadsPairsAsAnInteger) {
    const QCborMap map = ReadyMessage{QStringLiteral("j1"), 240}.toCbor();
    EXPECT_EQ(keysOf(map), (QStringList{"type", "job", "pairs"}));
    EXPECT_EQ(ReadyMessage::read(map).pairs, 240);
    QCborMap odd = map;
    // Numbers with a fraction are cut, not rounded: 240.9 reads as 240. Text is not parsed, so
    // "240" below reads as 0.
    odd.insert(QLatin1String("pairs"), 240.9);
    EXPECT_EQ(ReadyMessage::read(odd).pairs, 240);
    odd.insert(QLatin1String("pairs"), QStringLiteral("240"));
    EXPECT_EQ(ReadyMessage::read(odd).pairs, 0);
}

} // namespace
