// The run's queue and its watchdog: where a failed link's range goes, and which silent or stuck
// machines are dropped. A scripted worker misbehaves beside a real Tessaro that finishes the run.

#include "grid/run/grid_run.h"

#include "core/tests/support/text_printers.h"
#include "grid/tests/shared/study_comparison.h"
#include "grid/tests/support/case_names.h"
#include "grid/tests/support/grid_run_fixture.h"
#include "grid/tests/support/grid_run_record.h"
#include "grid/tests/support/message_gate.h"
#include "grid/tests/support/scripted_worker.h"
#include "grid/tests/support/tampering_relay.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/handshake.h"
#include "grid/wire/job_messages.h"
#include "grid/wire/task_messages.h"

#include <gtest/gtest.h>

#include <utility>

using namespace kivo::grid;
using namespace kivo::grid::test;
using kivo::analysis::StudyResult;

namespace {

using Range = std::pair<qint64, qint64>;

// A scripted worker and, behind a relay, a real one; the scripted one is machine 0.
class GridRunTest : public GridRunFixture {
protected:
    void SetUp() override {
        GridRunFixture::SetUp();
        workers = startWorkers(1);
        relay = std::make_unique<TamperingRelay>(workers.endpoints[0]);
        relay->fromStudio = [this](const QCborMap& message) {
            if (messageType(message) == QLatin1String("task")) {
                const TaskMessage task = *TaskMessage::read(message, pairs);
                realTasks.append({task.first, task.end});
            }
        };
    }

    GridRunOptions options(qint64 pairsPerTask, int responseTimeoutMs,
                           int taskStallTimeoutMs) const {
        GridRunOptions result = optionsFor({scripted.endpoint(), relay->endpoint()}, pairsPerTask);
        result.responseTimeoutMs = responseTimeoutMs;
        result.taskStallTimeoutMs = taskStallTimeoutMs;
        return result;
    }

    // The result is a local run's; the scripted worker failed with `detail`, the real one is done.
    void expectFinishedWithout(const GridRunRecord& record,
                               const kivo::Outcome<StudyResult>& result,
                               const QString& detail) const {
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        ASSERT_FALSE(result->cancelled) << "the run never ended on its own";
        expectSameResult(localResult(inputs), *result);
        EXPECT_EQ(record.lastOf(0).state, QStringLiteral("Failed"));
        EXPECT_EQ(record.lastOf(0).detail, detail);
        EXPECT_EQ(record.lastOf(1).state, QStringLiteral("Done"));
    }

    ScriptedWorker scripted{gridRunToken.toUtf8()};
    TessaroWorkers workers;
    std::unique_ptr<TamperingRelay> relay; // in front of the real worker
    QList<Range> realTasks;                // the ranges the real worker was handed, in order
};

TEST_F(GridRunTest, AFailedLinksRangeIsTheNextOneHandedOut) {
    // The scripted worker fails the first range; the real one says it is ready only then, so
    // that every range it is handed goes out after the failure.
    scripted.answer = [compute = computing(inputs)](const QCborMap& message) {
        if (messageType(message) == QLatin1String("task"))
            return QList<QCborMap>{errorMessage(QStringLiteral("Engine error: out of memory"))};
        return compute(message);
    };
    MessageGate ready(*relay, QLatin1String("ready"));
    GridRunRecord record;
    record.onReport = ready.openOnceFailed(0);
    const qint64 size = (pairs + 3) / 4;
    const auto result = record.run(inputs, options(size, 30000, 600000));
    expectFinishedWithout(record, result, QStringLiteral("Engine error: out of memory"));
    EXPECT_EQ(realTasks,
              (QList<Range>{{0, size}, {size, 2 * size}, {2 * size, 3 * size}, {3 * size, pairs}}));
}

// Where the scripted worker falls silent: it never sends another byte, not even a heartbeat.
enum class Silence { AfterTheWelcome, WhilePreparing, WhenIdle };

struct SilenceCase {
    const char* name;
    Silence silence;
    QStringList states; // the scripted machine's states
};

void PrintTo(const SilenceCase& c, std::ostream* out) {
    *out << c.name;
}

class GridRunSilence : public GridRunTest, public testing::WithParamInterface<SilenceCase> {};

TEST_P(GridRunSilence, DropsASilentMachineInEveryPhase) {
    const SilenceCase& c = GetParam();
    // One range, which the real worker computes; its result waits until the silent machine was
    // dropped, so that the run goes on meanwhile.
    MessageGate result(*relay, QLatin1String("result"));
    const auto openOnceFailed = result.openOnceFailed(0);
    GridRunRecord record;
    record.onReport = openOnceFailed;
    if (c.silence == Silence::WhilePreparing) {
        scripted.answer = [this](const QCborMap& message) {
            if (messageType(message) != QLatin1String("job"))
                return QList<QCborMap>();
            const QString jobId = cborText(message.value(QLatin1String("job")));
            const QString hash = JobMessage::read(message)->files.first().sha256;
            return QList<QCborMap>{MissingMessage{jobId, {hash}}.toCbor()};
        };
    } else if (c.silence == Silence::WhenIdle) {
        // Ready only once the real worker has the one range.
        record.onReport = [this, openOnceFailed,
                           sent = false](const QList<MachineStatus>& machines) mutable {
            openOnceFailed(machines);
            if (sent || machines[1].state != QLatin1String("Running"))
                return;
            sent = true;
            const QString jobId = cborText(scripted.received.first().value(QLatin1String("job")));
            scripted.send(ReadyMessage{jobId, pairs}.toCbor());
        };
    }
    // The stall time-out lies well beyond the silence, which a real worker's heartbeats (every
    // 5 s) never come near.
    const auto outcome = record.run(inputs, options(pairs, 12000, 45000));
    expectFinishedWithout(record, outcome, QStringLiteral("no response for 12 s"));
    EXPECT_EQ(record.statesOf(0), c.states);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, GridRunSilence,
    testing::Values(
        SilenceCase{"after the welcome",
                    Silence::AfterTheWelcome,
                    {"Connecting", "Authenticating", "Sending inputs", "Failed"}},
        SilenceCase{"while preparing",
                    Silence::WhilePreparing,
                    {"Connecting", "Authenticating", "Sending inputs", "Preparing", "Failed"}},
        SilenceCase{"when idle",
                    Silence::WhenIdle,
                    {"Connecting", "Authenticating", "Sending inputs", "Idle", "Failed"}}),
    caseName<SilenceCase>);

// What a stuck worker keeps sending once it has its task.
struct StallCase {
    const char* name;
    std::function<void(ScriptedWorker& worker, const TaskMessage& task)> onTask;
};

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << c.name;
}

ProgressMessage progress(const TaskMessage& task, qint64 done) {
    return {task.task, done, task.end - task.first, QStringLiteral("P1 · Base")};
}

class GridRunStall : public GridRunTest, public testing::WithParamInterface<StallCase> {};

TEST_P(GridRunStall, DropsAMachineWhoseTaskMakesNoProgressForTheStallTimeOut) {
    const StallCase& c = GetParam();
    scripted.answer = [this, compute = computing(inputs), &c](const QCborMap& message) {
        if (messageType(message) != QLatin1String("task"))
            return compute(message);
        c.onTask(scripted, *TaskMessage::read(message, pairs));
        return QList<QCborMap>();
    };
    // The real worker is ready only once the scripted one has a task.
    MessageGate ready(*relay, QLatin1String("ready"));
    GridRunRecord record;
    record.onReport = ready.openOnceStarted(0);
    // The response time-out lies far beyond the test, so only the stall can drop the machine.
    const auto result = record.run(inputs, options((pairs + 3) / 4, 600000, 10000));
    expectFinishedWithout(record, result, QStringLiteral("task made no progress for 10 s"));
}

INSTANTIATE_TEST_SUITE_P(
    StuckWorkers, GridRunStall,
    testing::Values(StallCase{"heartbeats only",
                              [](ScriptedWorker& worker, const TaskMessage&) {
                                  worker.repeat(heartbeatMessage(), 100);
                              }},
                    StallCase{"the same count over and over",
                              [](ScriptedWorker& worker, const TaskMessage& task) {
                                  worker.repeat(progress(task, 1).toCbor(), 100);
                              }},
                    StallCase{"0 then 3 over and over",
                              [](ScriptedWorker& worker, const TaskMessage& task) {
                                  worker.send(progress(task, 0).toCbor());
                                  worker.repeat(progress(task, 3).toCbor(), 100);
                              }}),
    caseName<StallCase>);

} // namespace
