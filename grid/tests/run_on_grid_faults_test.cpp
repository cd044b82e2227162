// Grid runs whose machines fail: killed, stopped or misbehaving workers at every task, the last
// machine lost, cancel in every phase.

#include "grid/run/run_on_grid.h"

#include "analysis/study_memory.h"

#include "core/tests/support/text_printers.h"
#include "grid/tests/hooks/failing_allocations.h"
#include "grid/tests/shared/study_comparison.h"
#include "grid/tests/support/case_names.h"
#include "grid/tests/support/grid_run_fixture.h"
#include "grid/tests/support/grid_run_record.h"
#include "grid/tests/support/message_gate.h"
#include "grid/tests/support/scripted_worker.h"
#include "grid/tests/support/tampering_relay.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/frame.h"
#include "grid/wire/job_messages.h"
#include "grid/wire/partial_codec.h"
#include "grid/wire/task_messages.h"

#include <QCborArray>
#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

using namespace kivo::grid;
using namespace kivo::grid::test;
using kivo::analysis::AdequacyStudy;
using kivo::analysis::StudyResult;

namespace {

constexpr int kTasks = 4;
// Long enough that a loaded machine's heartbeats (every 5 s) never look like silence.
constexpr int kResponseTimeoutMs = 12000;

class RunOnGridFaults : public GridRunFixture {
protected:
    void SetUp() override {
        GridRunFixture::SetUp();
        local = localResult(inputs);
        pairsPerTask = (pairs + kTasks - 1) / kTasks;
    }

    GridRunOptions options(const QList<Endpoint>& machines) const {
        GridRunOptions result = optionsFor(machines, pairsPerTask);
        result.responseTimeoutMs = kResponseTimeoutMs;
        return result;
    }

    // The run's result equals a local run's; the failed machine `failed` shows `detail`, every
    // other one "Done".
    void expectLocalResultWithoutMachine(const GridRunRecord& record,
                                         const kivo::Outcome<StudyResult>& result, qsizetype failed,
                                         const QString& detail) const {
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        expectSameResult(local, *result);
        const qsizetype machines = record.reports.isEmpty() ? 0 : record.reports.last().size();
        for (qsizetype i = 0; i < machines; ++i) {
            const MachineStatus status = record.lastOf(i);
            if (i == failed) {
                EXPECT_EQ(status.state, QStringLiteral("Failed"));
                if (!detail.isNull()) {
                    EXPECT_EQ(status.detail, detail);
                }
            } else {
                EXPECT_EQ(status.state, QStringLiteral("Done")) << status.detail.toStdString();
            }
        }
    }

    void signalAtEveryTask(int signal, const QString& detail);

    StudyResult local;
    qint64 pairsPerTask = 0;
};

// Sends `signal` to the worker process that gets the task `task`, at every task in turn, on two
// fresh workers: the run gives the local result, and only that machine fails, with `detail`. The
// signal goes out before the task reaches the worker (each worker sits behind a relay), so the
// worker never computes it.
void RunOnGridFaults::signalAtEveryTask(int signal, const QString& detail) {
    for (int task = 1; task <= kTasks; ++task) {
        SCOPED_TRACE(testing::Message() << "signal " << signal << " at task " << task);
        TessaroWorkers workers = startWorkers(2);
        std::vector<std::unique_ptr<TamperingRelay>> relays;
        QList<Endpoint> machines;
        qsizetype hit = -1;
        for (qsizetype i = 0; i < 2; ++i) {
            relays.push_back(std::make_unique<TamperingRelay>(workers.endpoints[i]));
            machines.append(relays.back()->endpoint());
            const qint64 pid = workers.processes[i]->process.processId();
            relays.back()->fromStudio = [&hit, i, pid, task, signal](const QCborMap& message) {
                if (hit < 0 && messageType(message) == QLatin1String("task") &&
                    cborInteger(message.value(QLatin1String("task"))) == task) {
                    hit = i;
                    ::kill(static_cast<pid_t>(pid), signal);
                }
            };
        }
        GridRunRecord record;
        const auto result = record.run(inputs, options(machines));
        ASSERT_GE(hit, 0);
        // Only a stopped worker is woken: a killed one has no process id left, and kill(0, ...)
        // would wake every stopped process of the test's process group instead.
        if (const qint64 pid = workers.processes[hit]->process.processId(); pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGCONT);
        expectLocalResultWithoutMachine(record, result, hit, detail);
    }
}

TEST_F(RunOnGridFaults, AKilledWorkerCostsOnlyItsTaskAtEveryTaskIndex) {
    signalAtEveryTask(SIGKILL, QString());
}

TEST_F(RunOnGridFaults, AStoppedWorkerIsDroppedAfterItsSilenceAtEveryTaskIndex) {
    signalAtEveryTask(SIGSTOP, QStringLiteral("no response for 12 s"));
}

TEST_F(RunOnGridFaults, TimeTheStudiosOwnThreadWasHeldUpIsNoWorkersSilence) {
    // While the run's thread is held up past the silence time-out (as when it adds up a large
    // result on a loaded machine), the worker is stopped too, and it speaks again only seconds
    // after the hold: a watchdog that counted the hold would find nothing read yet. The hold
    // outlasts the task-stall time-out too, so that clock must start again as well.
    TessaroWorkers workers = startWorkers(1);
    const auto pid = static_cast<pid_t>(workers.processes[0]->process.processId());
    std::thread waking;
    GridRunRecord record;
    record.onReport = [&](const QList<MachineStatus>& machines) {
        if (waking.joinable() || machines[0].state != QLatin1String("Running"))
            return;
        ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(kResponseTimeoutMs + 1000));
        // Stopped for a few of the watchdog's ticks after the hold, so that a clock the late
        // tick did not restart is judged before the worker speaks again.
        waking = std::thread([pid] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            ::kill(pid, SIGCONT);
        });
    };
    GridRunOptions held = options(workers.endpoints);
    held.taskStallTimeoutMs = kResponseTimeoutMs;
    const auto result = record.run(inputs, held);
    ASSERT_TRUE(waking.joinable()) << "the worker never ran a task";
    waking.join();
    expectLocalResultWithoutMachine(record, result, -1, QString());
}

TEST_F(RunOnGridFaults, TheWorkersOwnFaultHooksFailOnlyTheirLink) {
    const struct {
        const char* hook;
        QString detail; // null: the socket's own words
    } cases[] = {{"--test-drop-at-task", QString()},
                 {"--test-hang-at-task", QStringLiteral("no response for 12 s")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        TessaroWorkers faulty = startWorkers(1, {QString::fromLatin1(c.hook), "1"});
        TessaroWorkers healthy = startWorkers(1);
        // The healthy worker's "ready" waits until the faulty one has its first task.
        TamperingRelay relay(healthy.endpoints[0]);
        MessageGate ready(relay, QLatin1String("ready"));
        GridRunRecord record;
        record.onReport = ready.openOnceStarted(0);
        const auto result = record.run(inputs, options({faulty.endpoints[0], relay.endpoint()}));
        expectLocalResultWithoutMachine(record, result, 0, c.detail);
    }
}

// Results of megabytes past the range of a worker that falls silent wait for it, none judged
// silent meanwhile. A run that keeps chunk files leaves them there, so the other workers go on
// with every range left; without, one is held by the studio and the others wait in the network and
// their workers. Once the silent worker is dropped, its range goes to another, and the run gives
// the local result.
TEST_F(RunOnGridFaults, ResultsWaitingForASilentWorkersRangeAreTakenOnceItIsDropped) {
    project.setKeys(QStringLiteral("runs/Standard.runconfig.json"), {{"trials", 4000}});
    resolve();
    local = localResult(inputs);
    for (const bool keepsChunks : {false, true}) {
        SCOPED_TRACE(keepsChunks ? "keeping chunk files" : "without chunk files");
        TessaroWorkers faulty = startWorkers(1, {"--test-hang-at-task", "1"});
        TessaroWorkers healthy = startWorkers(2);
        // The healthy workers' "ready" waits until the faulty one has the first range.
        TamperingRelay first(healthy.endpoints[0]);
        TamperingRelay second(healthy.endpoints[1]);
        MessageGate firstReady(first, QLatin1String("ready"));
        MessageGate secondReady(second, QLatin1String("ready"));
        const auto openFirst = firstReady.openOnceStarted(0);
        const auto openSecond = secondReady.openOnceStarted(0);
        GridRunRecord record;
        record.onReport = [&](const QList<MachineStatus>& machines) {
            openFirst(machines);
            openSecond(machines);
        };
        GridRunOptions run = options({faulty.endpoints[0], first.endpoint(), second.endpoint()});
        run.pairsPerTask = (pairs + 5) / 6;
        QTemporaryDir chunks;
        if (keepsChunks)
            run.chunkFolder = chunks.filePath(QStringLiteral("staging"));
        const auto result = record.run(inputs, run);
        expectLocalResultWithoutMachine(record, result, 0, QStringLiteral("no response for 12 s"));
        ASSERT_GT(kivo::analysis::chunkFileBytes(inputs, pairs - run.pairsPerTask, pairs),
                  2 * kivo::analysis::kResultReadWindow)
            << "the results must be large enough to wait";
        const auto dropped = std::find_if(record.reports.cbegin(), record.reports.cend(),
                                          [](const QList<MachineStatus>& report) {
                                              return report[0].state == QLatin1String("Failed");
                                          });
        ASSERT_NE(dropped, record.reports.cend());
        // What was accepted from the others before the silent worker was dropped: every range,
        // or the one task held.
        const qint64 accepted = (*dropped)[1].pairsDone + (*dropped)[2].pairsDone;
        if (keepsChunks) {
            EXPECT_EQ(accepted, pairs - run.pairsPerTask);
        } else {
            EXPECT_GT(accepted, 0);
            EXPECT_LE(accepted, run.pairsPerTask);
        }
    }
}

TEST_F(RunOnGridFaults, TheLastMachineLostFailsTheRunWithEveryMachinesReason) {
    TessaroWorkers workers = startWorkers(1);
    TamperingRelay relay(workers.endpoints[0]);
    relay.fromStudio = [&workers](const QCborMap& message) {
        if (messageType(message) == QLatin1String("task") &&
            cborInteger(message.value(QLatin1String("task"))) == 2)
            workers.processes[0]->process.kill();
    };
    GridRunRecord record;
    const auto result = record.run(inputs, options({relay.endpoint()}));
    ASSERT_FALSE(result.ok());
    const MachineStatus failed = record.lastOf(0);
    EXPECT_EQ(failed.state, QStringLiteral("Failed"));
    EXPECT_FALSE(failed.detail.isEmpty());
    EXPECT_EQ(result.error, QStringLiteral("No grid machine could finish the run:\n%1: %2")
                                .arg(relay.endpoint().toString(), failed.detail));
    EXPECT_EQ(failed.pairsDone, pairsPerTask) << "the first task was accepted";
}

// What a misbehaving worker sends instead of its result.
struct BadResult {
    const char* name;
    // The message for the task `task` whose result the worker sent as `result`.
    std::function<QCborMap(const TaskMessage& task, const QCborMap& result,
                           const kivo::analysis::StudyInputs& inputs)>
        make;
    QString detail; // the failed link's detail; null: partialFromCbor's text for the payload
};

QCborMap resultWith(qint64 task, const QCborMap& partial) {
    return ResultMessage{task, false, partial}.toCbor();
}

const BadResult kBadResults[] = {
    {"unknown task",
     [](const TaskMessage& task, const QCborMap& result, const kivo::analysis::StudyInputs&) {
         QCborMap changed = result;
         changed.insert(QLatin1String("task"), task.task + 1000);
         return changed;
     },
     "sent a result for an unknown task"},
    {"another range",
     [](const TaskMessage& task, const QCborMap&, const kivo::analysis::StudyInputs& inputs) {
         const qint64 pairs = AdequacyStudy::pairCount(inputs);
         const qint64 first = task.first == 0 ? task.end : 0;
         const qint64 end = task.first == 0 ? pairs : task.first;
         return resultWith(task.task,
                           partialToCbor(AdequacyStudy::executeRange(inputs, first, end, {})));
     },
     "returned results for the wrong range"},
    {"the task's first pair but another end",
     [](const TaskMessage& task, const QCborMap&, const kivo::analysis::StudyInputs& inputs) {
         const qint64 end =
             task.end < AdequacyStudy::pairCount(inputs) ? task.end + 1 : task.end - 1;
         return resultWith(task.task,
                           partialToCbor(AdequacyStudy::executeRange(inputs, task.first, end, {})));
     },
     "returned results for the wrong range"},
    {"rows missing",
     [](const TaskMessage& task, const QCborMap& result, const kivo::analysis::StudyInputs&) {
         QCborMap partial = cborMap(result.value(QLatin1String("partial")));
         partial.remove(QLatin1String("rows"));
         return resultWith(task.task, partial);
     },
     QString()},
    {"chunk not asked for",
     [](const TaskMessage& task, const QCborMap&, const kivo::analysis::StudyInputs&) {
         return ResultMessage{task.task, true, ChunkContent{"rows", "sums"}.toCbor()}.toCbor();
     },
     "sent a chunk that was not requested"},
    {"cancelled",
     [](const TaskMessage& task, const QCborMap&, const kivo::analysis::StudyInputs&) {
         return resultWith(task.task, cancelledBeforeStart(task.first, task.end));
     },
     "returned a cancelled result"},
    {"error instead",
     [](const TaskMessage&, const QCborMap&, const kivo::analysis::StudyInputs&) {
         QCborMap error = messageOfType(QLatin1String("error"));
         error.insert(QLatin1String("message"), QStringLiteral("Engine error: out of memory"));
         return error;
     },
     "Engine error: out of memory"},
};

TEST_F(RunOnGridFaults, ABadResultFailsOnlyItsLinkAtEveryTaskIndex) {
    TessaroWorkers workers = startWorkers(2);
    std::vector<std::unique_ptr<TamperingRelay>> relays;
    for (const Endpoint& worker : workers.endpoints)
        relays.push_back(std::make_unique<TamperingRelay>(worker));
    const QList<Endpoint> machines{relays[0]->endpoint(), relays[1]->endpoint()};

    for (const BadResult& bad : kBadResults) {
        for (int task = 1; task <= kTasks; ++task) {
            SCOPED_TRACE(testing::Message() << bad.name << " at task " << task);
            QHash<qint64, TaskMessage> tasks;
            qsizetype tampered = -1;
            QString expectedDetail = bad.detail;
            for (size_t i = 0; i < relays.size(); ++i) {
                relays[i]->fromStudio = [&tasks](const QCborMap& message) {
                    if (messageType(message) == QLatin1String("task"))
                        tasks.insert(cborInteger(message.value(QLatin1String("task"))),
                                     *TaskMessage::read(message, 1LL << 40));
                };
                relays[i]->fromWorker = [&, i](const QCborMap& message) {
                    const qint64 id = cborInteger(message.value(QLatin1String("task")));
                    if (messageType(message) != QLatin1String("result") || id != task)
                        return QList<QCborMap>{message};
                    tampered = static_cast<qsizetype>(i);
                    const QCborMap replacement = bad.make(tasks.value(id), message, inputs);
                    if (expectedDetail.isNull()) {
                        expectedDetail =
                            partialFromCbor(cborMap(replacement.value(QLatin1String("partial"))),
                                            inputs)
                                .error;
                    }
                    return QList<QCborMap>{replacement};
                };
            }
            GridRunRecord record;
            const auto result = record.run(inputs, options(machines));
            ASSERT_GE(tampered, 0);
            EXPECT_FALSE(expectedDetail.isEmpty());
            expectLocalResultWithoutMachine(record, result, tampered, expectedDetail);
        }
    }
}

// Two workers, the first behind a relay that changes what it says.
class RunOnGridMisbehaving : public RunOnGridFaults {
protected:
    void SetUp() override {
        RunOnGridFaults::SetUp();
        workers = startWorkers(2);
        relay = std::make_unique<TamperingRelay>(workers.endpoints[0]);
        second = std::make_unique<TamperingRelay>(workers.endpoints[1]);
    }

    QList<Endpoint> machines() const { return {relay->endpoint(), second->endpoint()}; }

    // The second worker gets no task before the first one has one or has failed, so that the
    // first worker's fault always meets a run that still goes on.
    void gateTheSecond(GridRunRecord& record, QLatin1String type = QLatin1String("ready")) {
        gate = std::make_unique<MessageGate>(*second, type);
        record.onReport = gate->openOnceStarted(0);
    }

    TessaroWorkers workers;
    std::unique_ptr<TamperingRelay> relay;  // in front of the first worker
    std::unique_ptr<TamperingRelay> second; // in front of the second worker
    std::unique_ptr<MessageGate> gate;
};

TEST_F(RunOnGridMisbehaving, AWorkerAskingForForeignContentFailsOnlyItsLink) {
    relay->fromWorker = [](const QCborMap& message) {
        if (messageType(message) != QLatin1String("ready"))
            return QList<QCborMap>{message};
        return QList<QCborMap>{
            MissingMessage{QStringLiteral("job"), {QString(64, QLatin1Char('0'))}}.toCbor()};
    };
    GridRunRecord record;
    gateTheSecond(record);
    const auto result = record.run(inputs, options(machines()));
    expectLocalResultWithoutMachine(
        record, result, 0, QStringLiteral("asked for content that is not part of this job"));
}

// A worker that asks for a content of its job again, or for more than the job holds, fails only
// its link, without the studio reading that content again; the run finishes on the others.
TEST_F(RunOnGridFaults, AWorkerAskingForContentAgainFailsOnlyItsLink) {
    const QString tooMuch = QStringLiteral("asked for more content than this job holds");
    const QString again = QStringLiteral("asked for the same content twice");
    const struct {
        const char* name;
        QList<int> requests; // the times the hash stands in each "missing", in order
        QString detail;
    } cases[] = {
        {"one hash 100,000 times", {100000}, tooMuch},
        {"one hash twice", {2}, again},
        {"one hash in two requests", {1, 1}, again},
    };
    TessaroWorkers workers = startWorkers(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWorker scripted(gridRunToken.toUtf8());
        scripted.answer = [&c](const QCborMap& message) {
            QList<QCborMap> requests;
            if (messageType(message) != QLatin1String("job"))
                return requests;
            const kivo::Outcome<JobMessage> job = JobMessage::read(message);
            if (!job)
                return requests;
            // The smallest input, so that serving it again costs the studio least.
            const BundleFile& smallest = *std::min_element(
                job->files.cbegin(), job->files.cend(),
                [](const BundleFile& a, const BundleFile& b) { return a.size < b.size; });
            for (const int times : c.requests)
                requests.append(
                    MissingMessage{job->jobId, QStringList(times, smallest.sha256)}.toCbor());
            return requests;
        };
        // The real worker's "ready" waits until the scripted one has failed.
        TamperingRelay relay(workers.endpoints[0]);
        MessageGate ready(relay, QLatin1String("ready"));
        GridRunRecord record;
        record.onReport = ready.openOnceStarted(0);
        const auto result = record.run(inputs, options({scripted.endpoint(), relay.endpoint()}));
        expectLocalResultWithoutMachine(record, result, 0, c.detail);
    }
}

// A worker that declares a frame far larger than its type may be fails only its link, on the
// frame's first bytes: the studio neither waits for the rest nor holds it.
TEST_F(RunOnGridFaults, AFrameLargerThanItsTypeAllowsFailsOnlyItsLink) {
    const QString hash(64, QLatin1Char('0'));
    const struct {
        const char* name;
        QCborMap message;
        quint32 declared; // the payload's length in the frame's header
        qint64 limit;
    } cases[] = {
        {"a progress report of 1,000 MiB", messageOfType(QLatin1String("progress")), 1000u << 20,
         handshakeFrameLimit},
        {"one hash 15,000,000 times", MissingMessage{QStringLiteral("job"), {hash}}.toCbor(),
         15'000'000u * 66, maximumJobFiles * 66 + handshakeFrameLimit},
    };
    TessaroWorkers workers = startWorkers(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWorker scripted(gridRunToken.toUtf8());
        scripted.answer = [&c, &scripted](const QCborMap& message) {
            if (messageType(message) == QLatin1String("job")) {
                QByteArray start = encodeFrame(c.message);
                qToBigEndian(c.declared, start.data());
                scripted.sendBytes(start);
            }
            return QList<QCborMap>();
        };
        // The real worker's "ready" waits until the scripted one has failed.
        TamperingRelay relay(workers.endpoints[0]);
        MessageGate ready(relay, QLatin1String("ready"));
        GridRunRecord record;
        record.onReport = ready.openOnceStarted(0);
        const auto result = record.run(inputs, options({scripted.endpoint(), relay.endpoint()}));
        expectLocalResultWithoutMachine(
            record, result, 0,
            QStringLiteral("Frame of %1 bytes exceeds the %2-byte limit.")
                .arg(c.declared)
                .arg(c.limit));
    }
}

// The result with its first nonzero fund cell as far from 0 as a cell goes, the same way.
QCborMap poisoned(const QCborMap& result) {
    QCborMap partial = cborMap(result.value(QLatin1String("partial")));
    QCborArray blocks = partial.value(QLatin1String("blocks")).toArray();
    QCborMap block = blocks.at(0).toMap();
    QByteArray fund = block.value(QLatin1String("fund")).toByteArray();
    for (qsizetype at = 0; at < fund.size(); at += 8) {
        const qint64 cell = qFromLittleEndian<qint64>(fund.constData() + at);
        if (cell != 0) {
            qToLittleEndian<qint64>(cell > 0 ? std::numeric_limits<qint64>::max()
                                             : std::numeric_limits<qint64>::min(),
                                    fund.data() + at);
            break;
        }
    }
    block.insert(QLatin1String("fund"), fund);
    blocks[0] = block;
    partial.insert(QLatin1String("blocks"), blocks);
    QCborMap changed = result;
    changed.insert(QLatin1String("partial"), partial);
    return changed;
}

// The first worker's results after its first one carry a fund cell that no sum of it with the
// others' fits in: each fails only its link, and its range is computed on the other machine.
// The second worker gets no task before the first has failed: however slowly the first runs, it
// takes a second task instead of the second worker finishing all the others meanwhile.
TEST_F(RunOnGridMisbehaving, AResultThatCannotBeAddedToTheOthersFailsOnlyItsLink) {
    int results = 0;
    relay->fromWorker = [&results](const QCborMap& message) {
        if (messageType(message) != QLatin1String("result") || ++results == 1)
            return QList<QCborMap>{message};
        return QList<QCborMap>{poisoned(message)};
    };
    GridRunRecord record;
    gate = std::make_unique<MessageGate>(*second, QLatin1String("ready"));
    record.onReport = gate->openOnceFailed(0);
    const auto result = record.run(inputs, options(machines()));
    ASSERT_GE(results, 2) << "the first worker returned no second result";
    expectLocalResultWithoutMachine(
        record, result, 0,
        QStringLiteral("returned results that cannot be added to the others: batch sum overflow: "
                       "the block is too large for exact 64-bit accumulation"));
}

// The studio's memory runs out while it adds the sums of the second result to those of the first,
// part way through: the total is then no longer the sum of any results, so the run fails.
TEST_F(RunOnGridMisbehaving, SumsThatRunOutOfMemoryPartWayThroughAddingFailTheRun) {
    // The second range begins in the first's scenario and reaches into the next, whose blocks of
    // sums the total has yet to make: the first of them cannot be had.
    const qint64 points = pairs / qint64(inputs.scenarios.size());
    ASSERT_GT(pairsPerTask % points, 0);
    const kivo::analysis::BatchSums::Key next{(2 * pairsPerTask - 1) / points,
                                              kivo::analysis::BatchSums::kTotalCode};
    const std::size_t block =
        AdequacyStudy::executeRange(inputs, 0, pairs, {}).sums.blocks.at(next).fund.size() *
        sizeof(std::int64_t);
    ASSERT_GE(block, 65536u / 2);
    int results = 0;
    relay->fromWorker = [&](const QCborMap& message) {
        if (messageType(message) == QLatin1String("result") && ++results == 2)
            failAllocationsFrom(block);
        return QList<QCborMap>{message};
    };
    GridRunRecord record;
    const auto result = record.run(inputs, options({relay->endpoint()}));
    failAllocationsFrom(0);
    EXPECT_EQ(result.error.toStdString(), "The results could not be added up: std::bad_alloc");
}

// Workers that cannot write chunk files send partials, whose sums the studio adds straight from
// the received bytes; the chunk files it writes for them still hold each range's own sums.
TEST_F(RunOnGridMisbehaving, ChunkFilesWrittenFromPartialResultsHoldTheirSums) {
    int partialResults = 0;
    for (TamperingRelay* each : {relay.get(), second.get()}) {
        each->fromWorker = [&partialResults](const QCborMap& message) {
            QCborMap passed = message;
            if (messageType(message) == QLatin1String("hello"))
                passed.insert(QLatin1String("parquet"), false);
            else if (messageType(message) == QLatin1String("result") &&
                     !ResultMessage::read(message).chunk)
                ++partialResults;
            return QList<QCborMap>{passed};
        };
    }
    QTemporaryDir chunks;
    GridRunOptions withChunks = options(machines());
    withChunks.chunkFolder = chunks.filePath(QStringLiteral("staging"));
    GridRunRecord record;
    const auto result = record.run(inputs, withChunks);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    expectSameResult(local, *result);
    EXPECT_EQ(partialResults, kTasks);
    expectLocalChunks(withChunks.chunkFolder, inputs);
}

TEST_F(RunOnGridMisbehaving, ARefusedChunkLeavesNoFilesAndItsRangeIsComputedElsewhere) {
    bool refused = false;
    relay->fromWorker = [&refused](const QCborMap& message) {
        if (messageType(message) != QLatin1String("result") || refused)
            return QList<QCborMap>{message};
        ResultMessage result = ResultMessage::read(message);
        ChunkContent chunk = ChunkContent::read(result.payload);
        chunk.rows.chop(100);
        result.payload = chunk.toCbor();
        refused = true;
        return QList<QCborMap>{result.toCbor()};
    };
    QTemporaryDir chunks;
    GridRunOptions withChunks = options(machines());
    withChunks.chunkFolder = chunks.filePath(QStringLiteral("staging"));
    GridRunRecord record;
    gateTheSecond(record);
    const auto result = record.run(inputs, withChunks);
    ASSERT_TRUE(refused) << "the first worker returned no result";
    expectLocalResultWithoutMachine(record, result, 0, QString());
    EXPECT_FALSE(record.lastOf(0).detail.isEmpty());
    // Only accepted results are left: one file pair per range, each as a local run computes it.
    expectLocalChunks(withChunks.chunkFolder, inputs);
    EXPECT_EQ(QDir(withChunks.chunkFolder).entryList(QDir::Files).size(), 2 * kTasks);
}

TEST_F(RunOnGridMisbehaving, APreparationThatNeverEndsFailsItsLinkAfterTheStallTimeOut) {
    // The first worker never reports ready but keeps its heartbeats. The second one says hello
    // only once the first has failed, so the run needs the time-out to go on.
    relay->fromWorker = [](const QCborMap& message) {
        return messageType(message) == QLatin1String("ready") ? QList<QCborMap>()
                                                              : QList<QCborMap>{message};
    };
    GridRunRecord record;
    gateTheSecond(record, QLatin1String("hello"));
    GridRunOptions stalling = options(machines());
    stalling.taskStallTimeoutMs = 8000;
    stalling.connectTimeoutMs = 60000;
    const auto result = record.run(inputs, stalling);
    expectLocalResultWithoutMachine(record, result, 0,
                                    QStringLiteral("did not finish preparing the job within 8 s"));
}

// Captures the warnings of the "kivo.grid" category.
class GridWarnings {
public:
    GridWarnings() {
        captured().clear();
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                if (type == QtWarningMsg && QLatin1String(context.category) == "kivo.grid")
                    captured().append(text);
            });
    }
    ~GridWarnings() { qInstallMessageHandler(previous); }
    static QStringList& captured() {
        static QStringList lines;
        return lines;
    }

private:
    QtMessageHandler previous;
};

TEST_F(RunOnGridMisbehaving, AWorkerOfAnotherBuildIsNamedInTheLogAndItsStatus) {
    relay->fromWorker = [](const QCborMap& message) {
        if (messageType(message) != QLatin1String("hello"))
            return QList<QCborMap>{message};
        QCborMap hello = message;
        hello.insert(QLatin1String("kivoVersion"), QStringLiteral("0.0.9"));
        hello.insert(QLatin1String("kivoCommit"), QStringLiteral("abcdef0123456789"));
        return QList<QCborMap>{hello};
    };
    GridWarnings warnings;
    GridRunRecord record;
    gateTheSecond(record);
    const auto result = record.run(inputs, options(machines()));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    expectSameResult(local, *result);

    const QString note = QStringLiteral("other build: Kivo 0.0.9 (abcdef0)");
    EXPECT_EQ(record.lastOf(0).state, QStringLiteral("Done"));
    EXPECT_TRUE(record.lastOf(0).detail.endsWith(note)) << record.lastOf(0).detail.toStdString();
    EXPECT_FALSE(record.lastOf(1).detail.contains(QStringLiteral("other build")));
    bool runningWithNote = false;
    for (const QList<MachineStatus>& report : std::as_const(record.reports)) {
        runningWithNote = runningWithNote || (report[0].state == QLatin1String("Running") &&
                                              report[0].detail.endsWith(" · " + note));
    }
    EXPECT_TRUE(runningWithNote);
    ASSERT_EQ(GridWarnings::captured().size(), 1)
        << GridWarnings::captured().join('\n').toStdString();
    EXPECT_TRUE(GridWarnings::captured()[0].startsWith(
        QStringLiteral("Grid machine %1 (w1) runs Kivo 0.0.9 (commit abcdef0123456789), this "
                       "studio Kivo ")
            .arg(relay->endpoint().toString())))
        << GridWarnings::captured()[0].toStdString();
}

TEST_F(RunOnGridFaults, ACancelInEveryPhaseEndsTheRunCancelledAndFreesEveryWorker) {
    // A copy of the study whose tasks are long enough that a cancel finds them computing.
    const kivo::test::FixtureProject slowProject;
    const QString configFile = QStringLiteral("runs/Standard.runconfig.json");
    QJsonObject config = slowProject.readJson(configFile);
    config[QStringLiteral("trials")] = 100000;
    slowProject.writeJson(configFile, config);
    const kivo::Outcome<kivo::analysis::StudyInputs> slowInputs =
        kivo::analysis::resolveStudyInputs(slowProject.root(), inputs.runPlan, inputs.runConfig);
    ASSERT_TRUE(slowInputs.ok()) << slowInputs.error.toStdString();

    for (const char* phase :
         {"Connecting", "Authenticating", "Sending inputs", "Preparing", "Running"}) {
        SCOPED_TRACE(phase);
        // Empty caches, so that the workers ask for the inputs and "Preparing" comes.
        const TessaroWorkers workers = startWorkers(2);
        GridRunRecord record;
        record.onReport = [&record, phase](const QList<MachineStatus>& machines) {
            for (const MachineStatus& machine : machines) {
                if (machine.state == QLatin1String(phase))
                    record.cancel = true;
            }
        };
        const auto cancelled = record.run(*slowInputs, optionsFor(workers.endpoints, 1));
        ASSERT_TRUE(cancelled.ok()) << cancelled.error.toStdString();
        EXPECT_TRUE(cancelled->cancelled);
        EXPECT_TRUE(cancelled->rows.isEmpty());
        for (qsizetype i = 0; i < 2; ++i) {
            EXPECT_EQ(record.lastOf(i).state, QStringLiteral("Cancelled"))
                << record.lastOf(i).detail.toStdString();
        }

        // Each worker alone computes a study again at once: neither holds its task lock.
        for (const Endpoint& worker : workers.endpoints) {
            GridRunOptions next = optionsFor({worker});
            next.taskStallTimeoutMs = 60000;
            GridRunRecord after;
            const auto result = after.run(inputs, next);
            ASSERT_TRUE(result.ok()) << result.error.toStdString();
            expectSameResult(local, *result);
        }
    }
}

} // namespace
