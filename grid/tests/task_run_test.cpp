/*
 * Takes runTask through its endings: a partial, a chunk, a refusal for memory, a cancel, an engine
 * error and a failed write. The fixture resolves the study once and run() wraps it in a fresh
 * task, which a test then alters before looking at the outcome, the shared state, the task folder
 * or the lock. Expected results come from executing the same range locally and comparing encoded
 * bytes. The tests of waiting and holding call runTask on a second thread, because it has to block
 * while the test watches.
 */
#include "grid/worker/task_run.h"

#include "analysis/adequacy_study.h"
#include "analysis/tests/support/fixture_project.h"
#include "core/tests/support/text_printers.h"
#include "grid/tests/support/chunk_content.h"
#include "grid/wire/cbor_encoding.h"
#include "grid/wire/frame.h"
#include "grid/wire/partial_codec.h"
#include "grid/wire/task_messages.h"
#include "storage/chunk_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

using namespace kivo;
using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

class TaskRunTest : public testing::Test {
protected:
    // Resolving once is enough because the inputs are shared as const. The project object ends
    // with this function, so the tests work from the resolved inputs alone.
    static void SetUpTestSuite() {
        const kivo::test::FixtureProject project;
        Outcome<analysis::StudyInputs> resolved = analysis::resolveStudyInputs(
            project.root(), QStringLiteral("QuarterlyValuation"), QStringLiteral("Standard"));
        ASSERT_TRUE(resolved.ok()) << resolved.error.toStdString();
        resolved->threads = 2;
        inputs = std::make_shared<const analysis::StudyInputs>(*std::move(resolved));
    }

    // Each call makes its own state and mutex, so no cancel or lock carries over from another
    // task. The total is the number of pairs: run(3, 9) gives 6. The task folder is only named
    // here, not created.
    TaskRun run(qint64 first, qint64 end, bool chunkMode = false) const {
        TaskRun task;
        task.state = std::make_shared<TaskState>();
        task.state->total.store(static_cast<int>(end - first));
        task.inputs = inputs;
        task.first = first;
        task.end = end;
        task.chunkMode = chunkMode;
        task.task = 41;
        task.taskFolder = folder.filePath(QStringLiteral("tasks/1-1"));
        task.taskMutex = std::make_shared<std::mutex>();
        return task;
    }

    // Encoded bytes show any differing bit, which a comparison of numbers within a tolerance would
    // let through.
    static QByteArray localBytes(qint64 first, qint64 end) {
        return encodeCbor(partialToCbor(
            analysis::AdequacyStudy::executeRange(*inputs, first, end, analysis::StudyProgress())));
    }

    // Shared by the whole suite, while `folder` is new for each test, as GoogleTest builds a fresh
    // fixture object every time.
    static std::shared_ptr<const analysis::StudyInputs> inputs;
    QTemporaryDir folder;
};

std::shared_ptr<const analysis::StudyInputs> TaskRunTest::inputs;

// The first four bytes of the frame are skipped because decodeMessage takes only the message after
// them.
TEST_F(TaskRunTest, AnswersWithThePartialALocalRunComputesBitForBit) {
    const TaskRun task = run(3, 9);
    const TaskOutcome outcome = runTask(task);
    ASSERT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    // The whole frame of the task's result, built on the task's thread.
    const Outcome<QCborMap> message = decodeMessage(QByteArrayView(outcome.frame).sliced(4));
    ASSERT_TRUE(message.ok()) << message.error.toStdString();
    const ResultMessage result = ResultMessage::read(*message);
    EXPECT_EQ(result.task, task.task);
    EXPECT_FALSE(result.chunk);
    EXPECT_EQ(encodeCbor(result.payload), localBytes(3, 9));
    // Pairs 3 to 8 make six, since the end is not part of the range.
    EXPECT_EQ(task.state->done.load(), 6);
    EXPECT_FALSE(task.state->activity.isEmpty());
}

TEST_F(TaskRunTest, AnswersWithTheChunkFilesOfTheRangeAndRemovesThem) {
    const TaskRun task = run(0, 5, true);
    const TaskOutcome outcome = runTask(task);
    ASSERT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    // The folder is gone by the time runTask returns, so the frame has to carry the contents of
    // the files and not their paths.
    EXPECT_FALSE(QFileInfo::exists(task.taskFolder));
    // The frame of the task's result carries the two chunk files: written elsewhere, they read
    // back as the local partial.
    const Outcome<QCborMap> message = decodeMessage(QByteArrayView(outcome.frame).sliced(4));
    ASSERT_TRUE(message.ok()) << message.error.toStdString();
    const ResultMessage result = ResultMessage::read(*message);
    EXPECT_EQ(result.task, task.task);
    ASSERT_TRUE(result.chunk);
    const auto readBack = readChunkContent(ChunkContent::read(result.payload), *inputs, 0, 5);
    ASSERT_TRUE(readBack.ok()) << readBack.error.toStdString();
    EXPECT_EQ(encodeCbor(partialToCbor(*readBack)), localBytes(0, 5));
}

// A range that needs more memory than the worker has fails with the refusal before any pair.
TEST_F(TaskRunTest, ARangeBeyondTheWorkersMemoryIsRefusedUnrun) {
    TaskRun task = run(0, 5, true);
    // 100 MiB is about 0.098 GiB, which the refusal shows as 0.1.
    task.machineMemory = 100ull << 20; // 0.1 GiB
    const TaskOutcome outcome = runTask(task);
    EXPECT_EQ(outcome.error.toStdString(),
              "This study needs about 0.2 GiB of memory; this machine has 0.1 GiB.");
    EXPECT_TRUE(outcome.frame.isEmpty());
    EXPECT_EQ(task.state->done.load(), 0);
    EXPECT_FALSE(QFileInfo::exists(task.taskFolder));
}

TEST_F(TaskRunTest, ACancelledTaskAnswersWithItsRangeOnlyInEveryMode) {
    for (const bool chunkMode : {false, true}) {
        // Made anew on each turn, so the cancel raised for one mode cannot reach the other.
        const TaskRun task = run(2, 7, chunkMode);
        task.state->cancel.store(true);
        const TaskOutcome outcome = runTask(task);
        EXPECT_TRUE(outcome.error.isEmpty());
        // A cancelled range travels in `payload`; the frame stays empty, unlike after a finished
        // run.
        EXPECT_TRUE(outcome.frame.isEmpty());
        EXPECT_EQ(outcome.payload, cancelledBeforeStart(2, 7));
    }
}

TEST_F(TaskRunTest, WaitsForTheDaemonWideLockAndSeesACancelRaisedMeanwhile) {
    TaskRun task = run(0, 4);
    std::unique_lock held(*task.taskMutex);
    // The async policy forces a real thread; a deferred call would make wait_for() report
    // `deferred` instead of a time-out.
    auto pending = std::async(std::launch::async, [&task] { return runTask(task); });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The cancel must be raised before the unlock, or the task could take the lock and start
    // computing first. The unlock must in turn precede get(), which would otherwise wait forever.
    task.state->cancel.store(true);
    held.unlock();
    EXPECT_EQ(pending.get().payload, cancelledBeforeStart(0, 4));
}

TEST_F(TaskRunTest, TheHoldHookKeepsTheLockUntilCancelled) {
    TaskRun task = run(0, 4);
    task.hold = true;
    auto holding = std::async(std::launch::async, [&task] { return runTask(task); });
    EXPECT_EQ(holding.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The lock belongs to the thread that runs the task, so trying it from this thread is allowed
    // and has to fail.
    EXPECT_FALSE(task.taskMutex->try_lock());
    task.state->cancel.store(true);
    EXPECT_EQ(holding.get().payload, cancelledBeforeStart(0, 4));
    EXPECT_TRUE(task.taskMutex->try_lock());
    // The successful try_lock() above took the mutex, and destroying a locked mutex is undefined.
    task.taskMutex->unlock();
}

TEST_F(TaskRunTest, AnEngineFailureBecomesTheEngineErrorText) {
    // A copy, because the suite's inputs are shared with the other tests.
    analysis::StudyInputs broken = *inputs;
    broken.points[0].modelPoint.ageAtEntry = 200; // pair 0 is this point under the first scenario
    TaskRun task = run(0, 2);
    task.inputs = std::make_shared<const analysis::StudyInputs>(broken);
    const TaskOutcome outcome = runTask(task);
    EXPECT_EQ(
        outcome.error,
        QStringLiteral("Engine error: Mortality table SelectUltimate2024 has no rates for issue "
                       "age 200 (sex M, smoker N)."));
    EXPECT_TRUE(outcome.payload.isEmpty());
    // The lock is free again for the next task.
    EXPECT_TRUE(task.taskMutex->try_lock());
    task.taskMutex->unlock();
}

TEST_F(TaskRunTest, AFailedChunkWriteLeavesNoTaskFolder) {
    const TaskRun task = run(0, 3, true);
    // A folder where the rows file must go makes the write fail after the task folder exists.
    const storage::ChunkFiles files = storage::chunkFilesFor(task.taskFolder, 0, 3);
    ASSERT_TRUE(QDir().mkpath(files.rowsPath));
    // The temporary name is blocked as well, so the write cannot get through by way of a file
    // beside the final one.
    ASSERT_TRUE(QDir().mkpath(files.rowsPath + QStringLiteral(".tmp")));
    const TaskOutcome outcome = runTask(task);
    EXPECT_FALSE(outcome.error.isEmpty());
    // The clean-up has to remove the whole tree, including the two folders that this test put
    // there.
    EXPECT_FALSE(QFileInfo::exists(task.taskFolder));
}

} // namespace
