#include "grid/worker/job_preparation.h"

#include "analysis/adequacy_study.h"
#include "grid/tests/support/folder_files.h"
#include "grid/tests/support/worker_harness.h"
#include "grid/worker/blob_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kivo::grid {
namespace {

// The fixture study's job with every content in a store of its own.
class JobPreparationTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto content = study.contents.cbegin(); content != study.contents.cend(); ++content)
            ASSERT_EQ(store.put(content.key(), content.value()), QString());
        job.storeRoot = store.root();
        job.files = study.files;
        job.folder = dir.filePath(QStringLiteral("jobs/1-job"));
        job.runPlan = study.inputs.runPlan;
        job.runConfig = study.inputs.runConfig;
    }

    grid::test::StudyJob study;
    QTemporaryDir dir;
    BlobStore store{dir.filePath(QStringLiteral("store"))};
    PreparationJob job;
};

TEST_F(JobPreparationTest, ResolvesTheStudyFromTheStoredContents) {
    const Prepared prepared = prepareJob(job);
    ASSERT_EQ(prepared.error, QString());
    ASSERT_NE(prepared.inputs, nullptr);
    EXPECT_EQ(analysis::AdequacyStudy::pairCount(*prepared.inputs),
              analysis::AdequacyStudy::pairCount(study.inputs));
}

// A damaged cache: the stored bytes of an input no longer have the hash the studio sent for it.
// The damage still parses, so only the comparison of the hashes can find it.
TEST_F(JobPreparationTest, RefusesEveryInputWhoseStoredBytesDifferFromTheStudiosCopy) {
    ASSERT_FALSE(study.inputs.inputHashes.isEmpty());
    for (auto input = study.inputs.inputHashes.cbegin(); input != study.inputs.inputHashes.cend();
         ++input) {
        SCOPED_TRACE(input.key().toStdString());
        const QString blob = store.blobPath(input.value());
        const QByteArray content = kivo::test::readAll(blob);
        kivo::test::writeAll(blob, content + "\n");
        const Prepared prepared = prepareJob(job);
        EXPECT_EQ(prepared.error,
                  QStringLiteral("Input %1 on the worker does not match the controller's copy.")
                      .arg(input.key()));
        EXPECT_EQ(prepared.inputs, nullptr);
        kivo::test::writeAll(blob, content);
    }
}

// A worker whose memory cannot hold even the study's smallest task refuses the job while it
// prepares it, naming both figures; a damaged input is still named first.
TEST_F(JobPreparationTest, AStudyBeyondTheWorkersMemoryIsRefusedWhilePrepared) {
    job.machineMemory = 100ull << 20; // 0.1 GiB
    const Prepared refused = prepareJob(job);
    EXPECT_EQ(refused.error, "This study needs about 0.2 GiB of memory; this machine has 0.1 GiB.");
    EXPECT_EQ(refused.inputs, nullptr);

    const auto input = study.inputs.inputHashes.cbegin();
    const QString blob = store.blobPath(input.value());
    kivo::test::writeAll(blob, kivo::test::readAll(blob) + "\n");
    EXPECT_EQ(prepareJob(job).error,
              QStringLiteral("Input %1 on the worker does not match the controller's copy.")
                  .arg(input.key()));
}

} // namespace
} // namespace kivo::grid
