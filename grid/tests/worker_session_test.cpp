/*
 * Runs a worker daemon inside the test process and talks to it over loopback, checking what a
 * session answers, logs, keeps on disk and holds in memory. A usual test starts a WorkerHarness
 * with chosen options, authenticates a ControllerLink, has a StudyJob send a job and the contents
 * named in the "missing" reply, waits for "ready", then sends tasks and compares results with a
 * local computation byte for byte. Tasks of different connections share one daemon-wide lock. Test
 * options hold, delay, hang or drop work, which makes short-lived states reachable.
 */
#include "grid/worker/worker_session.h"

#include "analysis/adequacy_study.h"
#include "analysis/study_memory.h"
#include "core/tests/support/text_printers.h"
#include "grid/tests/support/case_names.h"
#include "grid/tests/support/cbor_keys.h"
#include "grid/tests/support/chunk_content.h"
#include "grid/tests/support/loopback_pair.h"
#include "grid/tests/support/test_certificates.h"
#include "grid/tests/support/worker_harness.h"
#include "grid/wire/cbor_encoding.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/frame.h"
#include "grid/wire/handshake.h"
#include "grid/wire/job_messages.h"
#include "grid/wire/partial_codec.h"
#include "grid/wire/task_messages.h"
#include "grid/wire/tls_files.h"
#include "grid/worker/session_holdings.h"
#include "storage/chunk_files.h"
#include "storage/chunk_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kivo;
using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

// Whether some task holds the daemon-wide lock (taken and given back at once when free).
bool taskLockHeld(GridWorkerServer& server) {
    // The calling thread must not hold this mutex itself, because try_lock on a std::mutex the
    // thread already owns is undefined. The tests call this from their own thread while a worker's
    // task holds the lock.
    std::mutex& lock = *server.taskMutex();
    if (!lock.try_lock())
        return true;
    lock.unlock();
    return false;
}

// Authenticates both links and prepares the fixture job on each.
bool prepareBoth(const StudyJob& study, ControllerLink& first, ControllerLink& second) {
    return first.authenticate() && second.authenticate() &&
           study.prepare(first, QStringLiteral("first")) &&
           study.prepare(second, QStringLiteral("second"));
}

// A worker's memory that fits the study's smallest task (its result sent as a message, as the
// fixture's jobs ask) and half of what a prepared study keeps.
std::uint64_t roomForOneTaskAndHalfAStudy(const StudyJob& study) {
    // Lets one study in and keeps a second out. If the smallest task needs 100 and a prepared
    // study keeps 40, the room is 120: the first study needs 100 and fits, while the second needs
    // 100 beside the 40 already held, 140 in all, and is refused. The result form has to match the
    // jobs sent, since a message needs more than chunk files do.
    return analysis::studyMemoryNeed(study.inputs, 0, 1, analysis::ResultForm::Message) +
           std::uint64_t(preparedBytes(study.inputs)) / 2;
}

QCborMap typed(const char* type) {
    return messageOfType(QLatin1String(type));
}

// The bytes a partial travels as: equal bytes mean an equal partial, bit for bit.
QByteArray partialBytes(const analysis::StudyPartial& partial) {
    return encodeCbor(partialToCbor(partial));
}

// Encodes the partial received inside a result message, so that it can be compared with
// partialBytes of a local run. It fits results sent as messages; a chunk result carries its
// content in another form and is decoded with readChunkContent.
QByteArray payloadBytes(const QCborMap& result) {
    return encodeCbor(result.value(QLatin1String("partial")).toMap());
}

// The session states of a connection, each reached over a real connection to a fresh worker.
enum class State { NoJob, FetchingInputs, PreparingJob, JobReady, TaskRunning };

struct StateCase {
    std::string name;
    State state;
    QCborMap message;
    QString error;    // the "error" that answers it; empty: handled without one
    QString expected; // a message type that must come before the probe's error, if any
};

const QString unrequested = QStringLiteral("Unrequested content.");
const QString notReady = QStringLiteral("Task before the job is ready.");
// The answer to a message type the session does not know. Because it comes in whatever state the
// session is in, a probe sent last shows that the message before it was accepted.
const QString probeError = QStringLiteral("Unexpected message \"probe\".");

// Pairs are numbered from 0 and the end is exclusive, so task(1, 0, 2) covers pairs 0 and 1.
QCborMap task(qint64 id, qint64 first, qint64 end) {
    return TaskMessage{id, first, end}.toCbor();
}

QCborMap blob(const QString& hash) {
    return BlobMessage{hash, QByteArray("x")}.toCbor();
}

QCborMap controllerError() {
    return errorMessage(QStringLiteral("studio says no"));
}

// Crosses five states with seven messages, 35 cases in all. An empty error means the session must
// take the message and still answer the probe afterwards; a non-empty one must arrive in place of
// the probe's answer.
std::vector<StateCase> stateCases() {
    const QString otherHash = QString(64, QLatin1Char('e'));
    std::vector<StateCase> cases;
    const std::pair<State, const char*> states[] = {
        {State::NoJob, "no job"},
        {State::FetchingInputs, "fetching inputs"},
        {State::PreparingJob, "preparing"},
        {State::JobReady, "job ready"},
        {State::TaskRunning, "task running"},
    };
    for (const auto& [state, stateName] : states) {
        const std::string prefix = std::string(stateName) + " ";
        const auto add = [&](const char* what, QCborMap message, QString error, QString expected) {
            cases.push_back(
                {prefix + what, state, std::move(message), std::move(error), std::move(expected)});
        };
        // "job": accepted everywhere but during a task (the job itself is sent by the runner).
        add("job", typed("job"),
            state == State::TaskRunning ? QStringLiteral("A job cannot change while a task runs.")
                                        : QString(),
            QString());
        add("blob", blob(otherHash), unrequested, {});
        // A task is computed in one state only. Without a ready job it is refused, and a second
        // one on the same connection is refused, not queued, while the first runs.
        if (state == State::JobReady)
            add("task", task(9, 0, 1), {}, QStringLiteral("result"));
        else if (state == State::TaskRunning)
            add("task", task(9, 0, 1),
                QStringLiteral("A task is already running on this connection."), {});
        else
            add("task", task(9, 0, 1), notReady, {});
        // The id 42 belongs to no task. A running task, whose id is 1, ends all the same and sends
        // its result; in the other states the cancel passes without an answer.
        add("cancel", cancelMessage(42), {},
            state == State::TaskRunning ? QStringLiteral("result") : QString());
        add("heartbeat", heartbeatMessage(), {}, {});
        add("error", controllerError(), {}, {});
        add("other", typed("register"), QStringLiteral("Unexpected message \"register\"."), {});
    }
    return cases;
}

class SessionStateTable : public testing::TestWithParam<StateCase> {};

// Brings a fresh session into the state, sends the case's message and then a probe, and takes the
// text of the first error that comes back. If the message itself was refused, its error arrives
// first and the session closes before the probe counts; otherwise the probe's own error ends it.
// Both ways the connection must be closed at the end.
TEST_P(SessionStateTable, AnswersEachMessageInEachState) {
    const StateCase& c = GetParam();
    WorkerOptions options;
    options.threads = 1;
    // A task that runs until it is cancelled, and a preparation slow enough to be caught.
    options.testHoldAtTask = c.state == State::TaskRunning ? 1 : -1;
    // Long enough for the message and the probe to arrive while the preparation is still running;
    // -1 above and 0 here switch the hooks off.
    options.testPreparationDelayMs = c.state == State::PreparingJob ? 1500 : 0;
    WorkerHarness worker(options);
    StudyJob study;
    ControllerLink link(worker.port());
    ASSERT_TRUE(link.authenticate()) << link.end().failure.toStdString();

    switch (c.state) {
    case State::NoJob:
        break;
    case State::FetchingInputs:
        link.send(study.jobMessage(QStringLiteral("job1")));
        ASSERT_TRUE(link.nextOf(QStringLiteral("missing")));
        break;
    case State::PreparingJob: {
        link.send(study.jobMessage(QStringLiteral("job1")));
        const auto missing = link.nextOf(QStringLiteral("missing"));
        ASSERT_TRUE(missing);
        // There is no wait for "ready" here, so what follows meets the preparation during its
        // delay.
        study.serve(link, *missing);
        break;
    }
    case State::JobReady:
    case State::TaskRunning:
        ASSERT_TRUE(study.prepare(link, QStringLiteral("job1")));
        // The task is held at its start, and messages on one connection arrive in order, so the
        // case's message finds it running.
        if (c.state == State::TaskRunning)
            link.send(task(1, 0, 2));
        break;
    }

    QCborMap message = c.message;
    if (messageType(message) == QLatin1String("job"))
        message = study.jobMessage(QStringLiteral("job2"));
    link.send(message);
    if (!c.expected.isEmpty()) {
        // Read before the probe goes out, because the probe's error ends the session and with it
        // the chance of a later result.
        EXPECT_TRUE(link.nextOf(c.expected)) << "no " << c.expected.toStdString();
    }
    // A message handled without an error leaves the session open for the next one.
    link.send(typed("probe"));
    QString error;
    while (const std::optional<QCborMap> reply = link.next()) {
        if (messageType(*reply) == QLatin1String("error")) {
            error = cborText(reply->value(QLatin1String("message")));
            break;
        }
    }
    EXPECT_EQ(error, c.error.isEmpty() ? probeError : c.error);
    EXPECT_TRUE(link.closedByWorker());
    if (messageType(c.message) == QLatin1String("error")) {
        EXPECT_EQ(worker.log.filter(QStringLiteral("controller error: studio says no")).size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(States, SessionStateTable, testing::ValuesIn(stateCases()),
                         caseName<StateCase>);

// A raw connection that records what the worker sends.
struct RawPeer {
    QSslSocket socket;
    FrameReader reader;
    QList<QCborMap> heard;

    // Stays on plain TCP and never authenticates by itself. The handler is connected before the
    // socket dials, so the worker's first bytes are not missed, and it captures this, so the peer
    // must stay where it was constructed.
    explicit RawPeer(quint16 port) {
        QObject::connect(&socket, &QSslSocket::readyRead, [this] {
            if (const auto messages = reader.read(socket))
                heard.append(*messages);
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
};

// The greeting comes unasked, and whatever is sent next is judged as the answer to it: a job is
// not queued or called unexpected but counts as a failed authentication.
TEST(WorkerSession, SaysHelloAndTakesAnyFirstMessageAsTheAnswer) {
    WorkerOptions options;
    options.name = QStringLiteral("w-test");
    options.threads = 3;
    WorkerHarness worker(options);
    RawPeer peer(worker.port());
    ASSERT_TRUE(waitUntil([&] { return peer.heard.size() == 1; }));
    const QCborMap& hello = peer.heard.first();
    EXPECT_EQ(keysOf(hello), (QStringList{"type", "protocol", "role", "worker", "cores", "nonce",
                                          "kivoVersion", "kivoCommit", "parquet"}));
    EXPECT_EQ(hello.value(QLatin1String("worker")).toString(), QStringLiteral("w-test"));
    EXPECT_EQ(hello.value(QLatin1String("cores")).toInteger(), 3);
    EXPECT_EQ(hello.value(QLatin1String("nonce")).toByteArray().size(), 32);
    EXPECT_TRUE(hello.value(QLatin1String("parquet")).isTrue());

    // A job before "auth" is a failed authentication.
    peer.socket.write(encodeFrame(typed("job")));
    ASSERT_TRUE(waitUntil([&] { return peer.heard.size() == 2; }));
    EXPECT_EQ(peer.heard[1].value(QLatin1String("message")).toString(),
              QStringLiteral("Authentication failed: the KIVO_GRID_TOKEN values do not match."));
    EXPECT_TRUE(
        waitUntil([&] { return peer.socket.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(WorkerSession, SendsHeartbeatsOnlyOnceAuthenticated) {
    WorkerOptions options;
    options.heartbeatMs = 40;
    WorkerHarness worker(options);
    // Opened first and left silent, so it is there during the three heartbeats that the
    // authenticated link receives. Had the worker sent it any, heard would hold more than the
    // hello.
    RawPeer unauthenticated(worker.port());
    ControllerLink link(worker.port());
    ASSERT_TRUE(link.authenticate());
    for (int beat = 0; beat < 3; ++beat) {
        const auto message = link.next(2000);
        ASSERT_TRUE(message);
        EXPECT_EQ(keysOf(*message), QStringList{"type"});
        EXPECT_EQ(messageType(*message), QStringLiteral("heartbeat"));
    }
    EXPECT_EQ(unauthenticated.heard.size(), 1); // the hello alone
}

TEST(WorkerSession, AnIdleUnauthenticatedConnectionIsEnded) {
    WorkerOptions options;
    options.authTimeoutMs = 300;
    WorkerHarness worker(options);
    RawPeer idle(worker.port());
    ControllerLink prompt(worker.port());
    ASSERT_TRUE(prompt.authenticate());
    ASSERT_TRUE(waitUntil([&] { return idle.heard.size() == 2; }));
    EXPECT_EQ(idle.heard[1].value(QLatin1String("message")).toString(),
              QStringLiteral("No authentication within 0.3 seconds; closing the connection."));
    EXPECT_TRUE(
        waitUntil([&] { return idle.socket.state() == QAbstractSocket::UnconnectedState; }));
    // An authenticated session has no time-out of its own.
    QThread::msleep(500);
    // The sleep outlasts the 300 ms limit, but the link's socket takes note of a close only when
    // events are processed, so without this call the check below would pass in either case.
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt.socket().state(), QAbstractSocket::ConnectedState);
}

TEST(WorkerSession, RunsAWholeJobAndReturnsTheLocalPartialBitForBit) {
    WorkerOptions options;
    options.heartbeatMs = 100;
    WorkerHarness worker(options);
    StudyJob study;
    const qint64 pairs = analysis::AdequacyStudy::pairCount(study.inputs);
    ControllerLink link(worker.port());
    ASSERT_TRUE(link.authenticate());
    const auto ready = study.prepare(link, QStringLiteral("whole"));
    ASSERT_TRUE(ready) << link.end().failure.toStdString();
    EXPECT_EQ(ReadyMessage::read(*ready).jobId, QStringLiteral("whole"));
    EXPECT_EQ(ReadyMessage::read(*ready).pairs, pairs);
    // The folder is named after the connection's number and the job id, so the first connection's
    // job "whole" lies in 1-whole.
    EXPECT_TRUE(
        QFileInfo::exists(worker.cacheDir() + QStringLiteral("/jobs/1-whole/kivo.project.json")));

    // Two ranges in turn on one connection, with progress and heartbeats between.
    const std::pair<qint64, qint64> ranges[] = {{0, pairs / 2}, {pairs / 2, pairs}};
    // The halves meet without gap or overlap: 7 pairs would give 0 to 3 and 3 to 7, ends excluded.
    // The id changes with the range, so progress or a result left from the first task would be
    // noticed during the second.
    qint64 id = 10;
    for (const auto& [first, end] : ranges) {
        link.send(task(id, first, end));
        std::optional<QCborMap> result;
        while (const std::optional<QCborMap> reply = link.next()) {
            const QString type = messageType(*reply);
            if (type == QLatin1String("progress")) {
                const ProgressMessage progress = ProgressMessage::read(*reply);
                EXPECT_EQ(progress.task, id);
                EXPECT_EQ(progress.total, end - first);
            }
            if (type == QLatin1String("result") || type == QLatin1String("error")) {
                result = reply;
                break;
            }
        }
        ASSERT_TRUE(result && messageType(*result) == QLatin1String("result"))
            << link.end().failure.toStdString();
        EXPECT_EQ(ResultMessage::read(*result).task, id);
        analysis::StudyInputs local = study.inputs;
        EXPECT_EQ(payloadBytes(*result),
                  partialBytes(analysis::AdequacyStudy::executeRange(local, first, end, {})));
        ++id;
    }
    EXPECT_FALSE(worker.log.filter(QStringLiteral("controller authenticated")).isEmpty());
}

TEST(WorkerSession, ReportsProgressOnTheFirstTickAndThenOnlyWhenTheCountChanges) {
    // A held task computes nothing, so its count stays 0 until it is cancelled.
    WorkerOptions options;
    options.testHoldAtTask = 1;
    WorkerHarness worker(options);
    StudyJob study;
    ControllerLink link(worker.port());
    ASSERT_TRUE(link.authenticate());
    ASSERT_TRUE(study.prepare(link, QStringLiteral("held")));
    link.send(task(7, 0, 3));
    const auto first = link.nextOf(QStringLiteral("progress"), 5000);
    // Four ticks a second see the same count and send nothing.
    const auto second = link.nextOf(QStringLiteral("progress"), 1000);
    // Cancelled before anything is asserted: a held task left running would keep the test alive.
    link.send(cancelMessage(7));
    EXPECT_TRUE(link.nextOf(QStringLiteral("result")));
    ASSERT_TRUE(first) << "no progress on the first tick";
    EXPECT_EQ(*first, (ProgressMessage{7, 0, 3, QString()}.toCbor()));
    EXPECT_FALSE(second);
}

TEST(WorkerSession, ReturnsChunkFilesWhenTheJobAsksForThem) {
    WorkerHarness worker;
    StudyJob study;
    ControllerLink link(worker.port());
    ASSERT_TRUE(link.authenticate());
    ASSERT_TRUE(study.prepare(link, QStringLiteral("chunks"), true));
    link.send(task(1, 0, 4));
    const auto result = link.nextOf(QStringLiteral("result"));
    ASSERT_TRUE(result) << link.end().failure.toStdString();
    const ResultMessage read = ResultMessage::read(*result);
    ASSERT_TRUE(read.chunk);
    // The folder of connection 1's task 1 must be gone by the time its result has arrived, not
    // just when the session ends.
    EXPECT_FALSE(QFileInfo::exists(worker.cacheDir() + QStringLiteral("/tasks/1-1")));
    const auto partial = readChunkContent(ChunkContent::read(read.payload), study.inputs, 0, 4);
    ASSERT_TRUE(partial.ok()) << partial.error.toStdString();
    EXPECT_EQ(partialBytes(*partial),
              partialBytes(analysis::AdequacyStudy::executeRange(study.inputs, 0, 4, {})));
}

TEST(WorkerSession, ACancelEndsTheRunningTaskWithACancelledResultAndFreesTheLock) {
    WorkerOptions options;
    options.testHoldAtTask = 1;
    WorkerHarness worker(options);
    StudyJob study;
    ControllerLink first(worker.port());
    ControllerLink second(worker.port());
    ASSERT_TRUE(prepareBoth(study, first, second));
    first.send(task(1, 0, 3));
    // The second task may go out only after the first has the lock. Sent earlier, it might be the
    // one that takes the lock, and the wrong connection would be held.
    ASSERT_TRUE(waitUntil([&] { return taskLockHeld(worker.server()); }, 5000));
    second.send(task(1, 3, 6)); // waits for the lock the first task holds
    EXPECT_FALSE(second.nextOf(QStringLiteral("result"), 600));
    first.send(cancelMessage(77)); // any task id stops the running task
    const auto cancelled = first.nextOf(QStringLiteral("result"));
    ASSERT_TRUE(cancelled);
    // The hold comes before any pair is computed, so the cancelled result for the range 0 to 3
    // must be that of a task that did no work.
    EXPECT_EQ(ResultMessage::read(*cancelled).payload, cancelledBeforeStart(0, 3));
    const auto computed = second.nextOf(QStringLiteral("result"));
    ASSERT_TRUE(computed) << second.end().failure.toStdString();
    EXPECT_EQ(payloadBytes(*computed),
              partialBytes(analysis::AdequacyStudy::executeRange(study.inputs, 3, 6, {})));
}

TEST(WorkerSession, TwoConnectionsComputeOneAfterTheOtherWithCorrectResults) {
    WorkerHarness worker;
    StudyJob study;
    const qint64 pairs = analysis::AdequacyStudy::pairCount(study.inputs);
    ControllerLink first(worker.port());
    ControllerLink second(worker.port());
    ASSERT_TRUE(prepareBoth(study, first, second));
    // Both tasks are sent before either is awaited, so they compete for the lock. Which one runs
    // first does not matter: both cover the same pairs and must equal the one local partial.
    first.send(task(1, 0, pairs));
    second.send(task(2, 0, pairs));
    const auto one = first.nextOf(QStringLiteral("result"));
    const auto two = second.nextOf(QStringLiteral("result"));
    ASSERT_TRUE(one && two);
    const QByteArray local =
        partialBytes(analysis::AdequacyStudy::executeRange(study.inputs, 0, pairs, {}));
    EXPECT_EQ(payloadBytes(*one), local);
    EXPECT_EQ(payloadBytes(*two), local);
}

// The two jobs differ in their pair count, so an answer that joined the new job's id to the old
// job's count would be caught.
TEST(WorkerSession, AReplacedJobNeverAnswersWithItsPairCount) {
    WorkerOptions options;
    options.testPreparationDelayMs = 700;
    WorkerHarness worker(options);
    StudyJob study;
    // A second run plan with one scenario: a different number of pairs.
    QJsonObject plan =
        study.project.readJson(QStringLiteral("runs/QuarterlyValuation.runplan.json"));
    plan.insert(QStringLiteral("name"), QStringLiteral("Small"));
    plan.insert(QStringLiteral("scenarios"), QJsonArray{QStringLiteral("Baseline")});
    study.project.writeJson(QStringLiteral("runs/Small.runplan.json"), plan);
    study.refresh(QStringLiteral("Small"));
    const QCborMap small = study.jobMessage(QStringLiteral("small"));
    // Kept aside and merged back after the refresh to the full plan, so that serve can answer for
    // the contents of either job.
    const QHash<QString, QByteArray> smallContents = study.contents;
    study.refresh();
    const qint64 fullPairs = analysis::AdequacyStudy::pairCount(study.inputs);
    study.contents.insert(smallContents);

    ControllerLink link(worker.port());
    ASSERT_TRUE(link.authenticate());
    link.send(small);
    const auto missing = link.nextOf(QStringLiteral("missing"));
    ASSERT_TRUE(missing);
    study.serve(link, *missing); // the small job's preparation starts
    QThread::msleep(100);
    QCoreApplication::processEvents();
    link.send(study.jobMessage(QStringLiteral("full"))); // replaces it while it is prepared
    QList<QCborMap> readies;
    // Ends after 3 seconds without a message. That is longer than the preparation's delay, so a
    // late "ready" for the replaced job would still be collected and counted.
    while (const auto reply = link.next(3000)) {
        if (messageType(*reply) == QLatin1String("missing"))
            study.serve(link, *reply);
        if (messageType(*reply) == QLatin1String("ready"))
            readies.append(*reply);
        if (messageType(*reply) == QLatin1String("error"))
            FAIL() << link.end().failure.toStdString();
    }
    ASSERT_EQ(readies.size(), 1);
    EXPECT_EQ(ReadyMessage::read(readies[0]).jobId, QStringLiteral("full"));
    EXPECT_EQ(ReadyMessage::read(readies[0]).pairs, fullPairs);
}

// Jobs b, c and d on one connection: b is prepared slowly, c (nothing to fetch) asks for a
// preparation meanwhile, and d lacks a content. d is prepared only once that content is stored.
TEST(WorkerSession, AJobIsPreparedOnlyOnceItsOwnContentIsStored) {
    WorkerOptions options;
    options.testPreparationDelayMs = 700;
    WorkerHarness worker(options);
    StudyJob study;
    ControllerLink link(worker.port());
    ASSERT_TRUE(link.authenticate());
    link.send(study.jobMessage(QStringLiteral("b")));
    const auto missingOfB = link.nextOf(QStringLiteral("missing"));
    ASSERT_TRUE(missingOfB) << link.end().failure.toStdString();
    study.serve(link, *missingOfB); // b's preparation starts
    link.send(study.jobMessage(QStringLiteral("c")));
    const QString manifestPath = QStringLiteral("kivo.project.json");
    QJsonObject manifest = study.project.readJson(manifestPath);
    manifest.insert(QStringLiteral("description"), QStringLiteral("Changed for job d."));
    study.project.writeJson(manifestPath, manifest);
    // Replaces the file in the job without resolving the study anew; its new hash is the one
    // content the worker lacks for d.
    study.replaceFile(manifestPath);
    link.send(study.jobMessage(QStringLiteral("d")));
    const auto missingOfD = link.nextOf(QStringLiteral("missing"));
    ASSERT_TRUE(missingOfD) << link.end().failure.toStdString();
    EXPECT_EQ(MissingMessage::read(*missingOfD).jobId, QStringLiteral("d"));

    // b's preparation ends while d's content is still out: nothing may answer it.
    while (const auto early = link.next(2500)) {
        // Two and a half seconds of quiet cover b's delayed preparation and a wrongly started one
        // after it, 700 ms each.
        EXPECT_EQ(messageType(*early), QStringLiteral("heartbeat"))
            << link.end().failure.toStdString();
    }
    study.serve(link, *missingOfD);
    QList<QCborMap> answers;
    while (const auto reply = link.next(3000)) {
        if (messageType(*reply) != QLatin1String("heartbeat"))
            answers.append(*reply);
    }
    ASSERT_EQ(answers.size(), 1) << link.end().failure.toStdString();
    ASSERT_EQ(messageType(answers[0]), QStringLiteral("ready"));
    EXPECT_EQ(ReadyMessage::read(answers[0]).jobId, QStringLiteral("d"));
    EXPECT_EQ(ReadyMessage::read(answers[0]).pairs,
              analysis::AdequacyStudy::pairCount(study.inputs));
}

TEST(WorkerSession, LogsTheStudiosCloseAsADisconnectionAndRealFaultsAsErrors) {
    {
        WorkerHarness worker;
        ControllerLink link(worker.port());
        ASSERT_TRUE(link.authenticate());
        // An orderly close by the studio, which must be logged as a disconnection without an error
        // line. Comparing the whole log below shows that nothing else was written.
        link.socket().disconnectFromHost();
        ASSERT_TRUE(waitUntil([&] { return worker.log.contains("[1 127.0.0.1] disconnected"); }));
        EXPECT_EQ(worker.log, (QStringList{"[1 127.0.0.1] controller authenticated",
                                           "[1 127.0.0.1] disconnected"}));
    }
    // A peer that does not speak TLS to a worker that does.
    QString error;
    const std::unique_ptr<TestCertificates> certificates = TestCertificates::make(&error);
    ASSERT_NE(certificates, nullptr) << error.toStdString();
    const auto tls = loadTls(
        {certificates->serverCert(), certificates->serverKey(), certificates->caCert(), false},
        true);
    ASSERT_TRUE(tls.ok()) << tls.error.toStdString();
    WorkerOptions options;
    options.tls = *tls;
    WorkerHarness worker(options);
    RawPeer peer(worker.port());
    ASSERT_TRUE(waitUntil([&] { return peer.socket.state() == QAbstractSocket::ConnectedState; }));
    peer.socket.write("GET / HTTP/1.1\r\n\r\n");
    // Waiting for the line that comes last means the error line is already in the log when it is
    // counted.
    ASSERT_TRUE(waitUntil([&] { return worker.log.contains("[1 127.0.0.1] disconnected"); }));
    EXPECT_EQ(worker.log.filter(QStringLiteral("[1 127.0.0.1] connection error: ")).size(), 1)
        << worker.log.join('\n').toStdString();
}

// A named pipe outside the job folder: opening it for reading would block until a writer comes,
// so a worker that tried to read it would never answer.
class OutsidePipe {
public:
    OutsidePipe() : m_path(m_dir.filePath(QStringLiteral("pipe"))) {
        mkfifo(QFile::encodeName(m_path).constData(), 0600);
    }
    // Opening a pipe for writing without blocking succeeds only if someone has it open for reading
    // or is waiting to open it. A reader stuck in open() is released by this, and the close() then
    // gives it end of file. Without a reader the call fails and there is nothing to do.
    ~OutsidePipe() {
        // Releases a reader that should not be there, so the test ends either way.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    const QString& path() const { return m_path; }
    bool hasReader() const {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

private:
    // Declared before m_path, whose initializer takes the path from it. It is destroyed after the
    // destructor's body has run, so the pipe is still there to be opened.
    QTemporaryDir m_dir;
    QString m_path;
};

TEST(WorkerSession, RefusesADefinitionThatPointsOutsideTheJobFolderBeforeReadingIt) {
    OutsidePipe pipe;
    const struct {
        const char* name;
        // Written into the product definition in place of its model points. The relative form
        // climbs with ".." past the root, where further steps stay at the root, so it ends at the
        // pipe's absolute path: from /a/b, ../../../t/pipe is /t/pipe.
        QString modelPoints;
    } cases[] = {
        {"absolute", pipe.path()},
        {"parent folder", QStringLiteral("../../../../../../../../../..") + pipe.path()},
    };
    for (const auto& outside : cases) {
        SCOPED_TRACE(outside.name);
        WorkerHarness worker;
        StudyJob study;
        QJsonObject product =
            study.project.readJson(QStringLiteral("model/products/TermLife.product.json"));
        product.insert(QStringLiteral("modelPoints"), outside.modelPoints);
        study.project.writeJson(QStringLiteral("model/products/TermLife.product.json"), product);
        // Not resolved again here: that would open the pipe on the studio's side.
        study.replaceFile(QStringLiteral("model/products/TermLife.product.json"));
        ControllerLink link(worker.port());
        ASSERT_TRUE(link.authenticate());
        // If the worker opened the pipe it would block, and no error would come, so the refusal
        // itself shows that the path was checked first.
        ASSERT_FALSE(study.prepare(link, QStringLiteral("escape")));
        const QString error = link.end().failure;
        // Start and end are compared apart because the path quoted between them differs from case
        // to case and from run to run.
        EXPECT_TRUE(
            error.startsWith(QStringLiteral("model/products/TermLife.product.json: the input \"")))
            << error.toStdString();
        EXPECT_TRUE(
            error.endsWith(QStringLiteral("\" lies outside the project folder and was not read.")))
            << error.toStdString();
        EXPECT_FALSE(pipe.hasReader());
        EXPECT_TRUE(link.closedByWorker());
    }
}

TEST(WorkerSession, RemovesTheJobFolderWhenTheStudioVanishesMidTask) {
    WorkerOptions options;
    options.testHoldAtTask = 1;
    WorkerHarness worker(options);
    StudyJob study;
    const QString folder = worker.cacheDir() + QStringLiteral("/jobs/1-vanish");
    {
        ControllerLink link(worker.port());
        ASSERT_TRUE(link.authenticate());
        ASSERT_TRUE(study.prepare(link, QStringLiteral("vanish")));
        ASSERT_TRUE(QFileInfo::exists(folder));
        link.send(task(1, 0, 2));
        ASSERT_TRUE(waitUntil([&] { return taskLockHeld(worker.server()); }, 5000));
        link.socket().abort();
    }
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder); }));
    // The held task saw the cancel and let go of the lock.
    EXPECT_TRUE(waitUntil([&] { return !taskLockHeld(worker.server()); }));
    EXPECT_TRUE(
        waitUntil([&] { return !worker.log.filter(QStringLiteral("disconnected")).isEmpty(); }));
}

// The daemon numbers tasks across its connections, and a refused one takes no number. So third's
// task is the first, and second's, though the first on its own connection, is the second and gets
// dropped. Were the refused task counted, third's would be dropped instead.
TEST(WorkerSession, TheDropHookAbortsTheConnectionOfTheNthTaskOfTheDaemon) {
    WorkerOptions options;
    options.testDropAtTask = 2;
    WorkerHarness worker(options);
    StudyJob study;
    ControllerLink first(worker.port());
    ControllerLink second(worker.port());
    ASSERT_TRUE(prepareBoth(study, first, second));
    first.send(task(1, 0, 1000000)); // refused: no task number
    ASSERT_TRUE(first.closedByWorker());
    ControllerLink third(worker.port());
    ASSERT_TRUE(third.authenticate());
    ASSERT_TRUE(study.prepare(third, QStringLiteral("c")));
    third.send(task(1, 0, 1));
    EXPECT_TRUE(third.nextOf(QStringLiteral("result")));
    second.send(task(1, 0, 1)); // the daemon's second task
    EXPECT_TRUE(second.closedByWorker());
    EXPECT_FALSE(
        worker.log.filter(QStringLiteral("fault injection: dropping the connection")).isEmpty());
}

// A hanging session keeps its connection open but sends nothing, neither heartbeats nor answers,
// so a studio can notice it only by the silence.
TEST(WorkerSession, TheHangHookSilencesTheSession) {
    WorkerOptions options;
    options.testHangAtTask = 1;
    options.heartbeatMs = 50;
    WorkerHarness worker(options);
    StudyJob study;
    ControllerLink link(worker.port());
    ASSERT_TRUE(link.authenticate());
    ASSERT_TRUE(study.prepare(link, QStringLiteral("hang")));
    link.send(task(1, 0, 1));
    ASSERT_TRUE(waitUntil(
        [&] { return !worker.log.filter(QStringLiteral("fault injection: hanging")).isEmpty(); }));
    // Empties what was sent before the hang and ends after 300 ms of quiet. With a heartbeat every
    // 50 ms that is six missed beats; were they still coming, the loop would not end.
    while (link.next(300)) {
    }
    link.send(typed("probe")); // read and dropped
    EXPECT_FALSE(link.next(500));
    EXPECT_EQ(link.socket().state(), QAbstractSocket::ConnectedState);
}

TEST(WorkerSession, AJobsMemoryCheckCountsWhatTheWorkersOtherSessionsHold) {
    // A worker whose memory fits one study's smallest task and half of what a prepared study
    // keeps: the first studio's study fits, the second's does not beside it.
    StudyJob study;
    study.bootstrapOnly(100000);
    WorkerOptions options;
    options.testMachineMemory = roomForOneTaskAndHalfAStudy(study);
    WorkerHarness worker(options);
    ControllerLink first(worker.port());
    ASSERT_TRUE(first.authenticate()) << first.end().failure.toStdString();
    EXPECT_EQ(study.preparationOutcome(first, QStringLiteral("first")), "ready");
    ControllerLink second(worker.port());
    ASSERT_TRUE(second.authenticate()) << second.end().failure.toStdString();
    EXPECT_TRUE(study.preparationOutcome(second, QStringLiteral("second"))
                    .startsWith(QLatin1String("This study needs about ")));
    // Once the first studio is gone its memory is free again.
    first.socket().abort();
    ControllerLink third(worker.port());
    ASSERT_TRUE(third.authenticate()) << third.end().failure.toStdString();
    // The authenticated third link accounts for one socket. Waiting until it is the only one makes
    // sure that the sessions of first and second, and the memory counted for them, are gone before
    // the third study is checked.
    EXPECT_TRUE(waitUntil([&] { return worker.server().findChildren<QSslSocket*>().size() == 1; }));
    EXPECT_EQ(study.preparationOutcome(third, QStringLiteral("third")), "ready");
}

TEST(WorkerSession, AJobWhoseResultsTravelAsMessagesCountsTheSumsHeldBesideThem) {
    // Room for the smallest task sending its chunk files, whose sums are let go of first, but not
    // for it writing a message from its sums while it holds them.
    StudyJob study;
    study.bootstrapOnly(100000);
    const std::uint64_t asChunks =
        analysis::studyMemoryNeed(study.inputs, 0, 1, analysis::ResultForm::ChunkFiles);
    const std::uint64_t asMessage =
        analysis::studyMemoryNeed(study.inputs, 0, 1, analysis::ResultForm::Message);
    // The test needs a gap between the two needs; if they were equal, no amount of memory would
    // tell the forms apart.
    ASSERT_LT(asChunks, asMessage);
    WorkerOptions options;
    // Halfway between the two: needs of 100 and 140 give 120, enough for chunk files and too
    // little for a message.
    options.testMachineMemory = asChunks + (asMessage - asChunks) / 2;
    WorkerHarness worker(options);
    for (const bool chunks : {true, false}) {
        SCOPED_TRACE(chunks ? "chunk files" : "messages");
        ControllerLink link(worker.port());
        ASSERT_TRUE(link.authenticate()) << link.end().failure.toStdString();
        const QString outcome = study.preparationOutcome(link, QStringLiteral("job"), chunks);
        if (chunks)
            EXPECT_EQ(outcome, "ready");
        else
            EXPECT_TRUE(outcome.startsWith(QLatin1String("This study needs about ")))
                << outcome.toStdString();
    }
}

TEST(WorkerSession, OfTwoStudiesPreparedAtOnceWhereOnlyOneFitsTheOneFinishedSecondIsRefused) {
    // The worker's memory fits one study's smallest task and half of what a prepared study keeps;
    // both preparations start before either has finished, so each counts on the whole machine.
    StudyJob study;
    study.bootstrapOnly(100000);
    WorkerOptions options;
    options.testMachineMemory = roomForOneTaskAndHalfAStudy(study);
    // Keeps both preparations open long enough to overlap. A check made at the start then passes
    // twice, and the refusal has to come when the second one finishes.
    options.testPreparationDelayMs = 1000;
    WorkerHarness worker(options);
    ControllerLink first(worker.port());
    ControllerLink second(worker.port());
    ASSERT_TRUE(first.authenticate()) << first.end().failure.toStdString();
    ASSERT_TRUE(second.authenticate()) << second.end().failure.toStdString();
    // Both ask for the contents, and are sent them, before either is prepared.
    for (ControllerLink* link : {&first, &second})
        link->send(study.jobMessage(QStringLiteral("job")));
    // Both job messages are out before the first contents are served, so neither session can be
    // done before the other has begun.
    for (ControllerLink* link : {&first, &second}) {
        const std::optional<QCborMap> missing = link->nextOf(QStringLiteral("missing"));
        ASSERT_TRUE(missing) << worker.log.join(QLatin1Char('\n')).toStdString();
        study.serve(*link, *missing);
    }
    QStringList outcomes;
    for (ControllerLink* link : {&first, &second}) {
        // The first message that is not a heartbeat settles the outcome: "ready", an error's text,
        // or "no answer" after a minute's silence.
        std::optional<QCborMap> reply = link->next(60000);
        while (reply && messageType(*reply) == QLatin1String("heartbeat"))
            reply = link->next(60000);
        outcomes.append(!reply ? QStringLiteral("no answer")
                        : messageType(*reply) == QLatin1String("error")
                            ? cborText(reply->value(QLatin1String("message")))
                            : messageType(*reply));
    }
    // Either of the two may finish first, so the outcomes are counted and not tied to a link.
    EXPECT_EQ(outcomes.count(QStringLiteral("ready")), 1) << outcomes.join(" | ").toStdString();
    EXPECT_EQ(outcomes.filter(QStringLiteral("This study needs about ")).size(), 1)
        << outcomes.join(" | ").toStdString();
}

TEST(WorkerSession, PreparedSessionsAndAResultOnItsWayAreNeverDroppedToMakeRoom) {
    // A budget far below what one prepared study holds: a studio that reads nothing is sent a
    // result several send windows large, which waits in the worker; a second studio's study is
    // then prepared and run beside it. Both are honest work that the memory check let through, so
    // neither is dropped. The waiting result is handed to the connection a send window at a time.
    StudyJob study;
    study.bootstrapOnly(20000);
    const std::int64_t pairs = analysis::AdequacyStudy::pairCount(study.inputs);
    QTemporaryDir local;
    const storage::ChunkFiles files = storage::chunkFilesFor(local.path(), 0, pairs);
    ASSERT_TRUE(storage::writeChunk(
                    analysis::AdequacyStudy::executeRange(study.inputs, 0, pairs, {}), files)
                    .ok());
    constexpr auto window = qint64(analysis::kResultSendWindow);
    // A precondition of the test: a result of less than several windows could be handed over
    // almost at once, and little would be left waiting.
    ASSERT_GT(QFileInfo(files.rowsPath).size() + QFileInfo(files.sumsPath).size(), 4 * window);
    WorkerOptions options;
    options.memoryBudget = 1 << 20;
    WorkerHarness worker(options);

    ControllerLink idle(worker.port());
    ASSERT_TRUE(idle.authenticate()) << idle.end().failure.toStdString();
    ASSERT_TRUE(study.prepare(idle, QStringLiteral("held"), true));
    // Together these steps make the studio stop taking data: Qt's read buffer and the system's
    // receive buffer are tiny, and the link's handlers are detached from the socket. TCP then
    // holds the worker back.
    idle.socket().setReadBufferSize(1);
    idle.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    QObject::disconnect(&idle.socket(), nullptr, &idle.end(), nullptr);
    // Shrinks the system's send buffer on the worker's side, so unsent bytes pile up in the socket
    // object, where bytesToWrite can see them. At this point the worker has just the idle studio's
    // connection.
    for (QSslSocket* socket : worker.server().findChildren<QSslSocket*>())
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
    idle.send(task(1, 0, pairs));
    // The result is under way once the connection holds more than a few small messages.
    const QList<QSslSocket*> sockets = worker.server().findChildren<QSslSocket*>();
    ASSERT_EQ(sockets.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return sockets.front()->bytesToWrite() > 65536; }, 120000));
    // The result is larger than four windows and fewer than two may be queued, so more than two
    // windows' worth is still waiting in the worker, outside the socket's buffer.
    EXPECT_LT(sockets.front()->bytesToWrite(), 2 * window);

    ControllerLink newcomer(worker.port());
    ASSERT_TRUE(newcomer.authenticate()) << newcomer.end().failure.toStdString();
    ASSERT_TRUE(study.prepare(newcomer, QStringLiteral("newcomer")))
        << worker.log.join(QLatin1Char('\n')).toStdString();
    // While the first result is stuck, its task must no longer hold the daemon-wide lock, or this
    // one would not get to run.
    newcomer.send(task(1, 0, 2));
    const std::optional<QCborMap> result = newcomer.nextOf(QStringLiteral("result"), 120000);
    ASSERT_TRUE(result) << worker.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(payloadBytes(*result),
              partialBytes(analysis::AdequacyStudy::executeRange(study.inputs, 0, 2, {})));
    EXPECT_TRUE(worker.log.filter(QStringLiteral("Dropping the connection")).isEmpty())
        << worker.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(idle.socket().state(), QAbstractSocket::ConnectedState);
}

} // namespace
