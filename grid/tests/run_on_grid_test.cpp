#include "grid/run/run_on_grid.h"

#include "analysis/study_memory.h"

#include "core/tests/support/text_printers.h"
#include "grid/registry/registry_messages.h"
#include "grid/registry/registry_query.h"
#include "grid/tests/shared/study_comparison.h"
#include "grid/tests/support/grid_run_fixture.h"
#include "grid/tests/support/grid_run_record.h"
#include "grid/tests/support/handshake_ends.h"
#include "grid/tests/support/loopback_pair.h"
#include "grid/tests/support/scoped_environment.h"
#include "grid/tests/support/test_certificates.h"
#include "grid/wire/frame.h"
#include "grid/wire/result_frame.h"
#include "grid/wire/tls_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include <sys/resource.h>

using namespace kivo::grid;
using namespace kivo::grid::test;
using kivo::analysis::AdequacyStudy;
using kivo::analysis::StudyInputs;
using kivo::analysis::StudyResult;

namespace {

using RunOnGridTest = GridRunFixture;

TEST_F(RunOnGridTest, GivesTheLocalResultBitForBitOnOneTwoAndFourWorkers) {
    const StudyResult local = localResult(inputs);
    const TessaroWorkers workers = startWorkers(4);
    for (const int count : {1, 2, 4}) {
        for (const qint64 pairsPerTask : {0, 1, 5, 1000}) {
            SCOPED_TRACE(testing::Message()
                         << count << " workers, " << pairsPerTask << " pairs per task");
            QTemporaryDir chunks;
            GridRunOptions options = optionsFor(workers.endpoints.first(count), pairsPerTask);
            // Results travel as chunk files when the run keeps them, else as partial maps.
            // Every chunk passes through two embedded databases, so the smallest tasks travel
            // as maps.
            const bool chunked = pairsPerTask == 0 || pairsPerTask == 1000;
            if (chunked)
                options.chunkFolder = chunks.filePath(QStringLiteral("staging"));
            GridRunRecord record;
            const kivo::Outcome<StudyResult> result = record.run(inputs, options);
            ASSERT_TRUE(result.ok()) << result.error.toStdString();
            expectSameResult(local, *result);
            if (chunked)
                expectLocalChunks(options.chunkFolder, inputs);
            else
                EXPECT_FALSE(QFileInfo::exists(options.chunkFolder));
            if (pairsPerTask == 0)
                expectSameResultsFolders(inputs, local, *result);
        }
    }
}

// Connections that open and never speak, one each time a timer fires, kept until the peer ends
// them; at most `cap` in all.
class Churn {
public:
    Churn(quint16 port, int cap) : m_port(port), m_cap(cap) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_held > 0)
                open();
        });
        m_timer.start(10);
    }

    // Opens one more now, whatever the timer's allowance.
    void open() {
        if (m_opened >= m_cap)
            return;
        ++m_opened;
        --m_held;
        auto* socket = new QTcpSocket(&m_owner);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->setReadBufferSize(1);
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }
    // How many more the timer may open: none while a peer that will authenticate is on its way.
    void allow(int count) { m_held = count; }
    int opened() const { return m_opened; }

private:
    quint16 m_port;
    int m_cap;
    int m_opened = 0;
    int m_held = 0;
    QObject m_owner;
    QTimer m_timer;
};

TEST_F(RunOnGridTest, RunsBesideUnauthenticatedChurnOnAWorkerAtItsConnectionLimit) {
    // A worker that may open 96 descriptors keeps 32 connections; a hundred connections a second
    // that never speak keep it full. The studio's link gets in all the same: those that have not
    // authenticated give way, the oldest first.
    constexpr int kLimit = 32;
    TessaroProcess worker(QStringLiteral(KIVO_TESSARO),
                          {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                           QStringLiteral("--cache"), caches.filePath(QStringLiteral("churned"))},
                          gridRunToken, {{}, 96});
    const quint16 port = worker.port();
    ASSERT_NE(port, 0) << worker.errors().toStdString();
    ASSERT_TRUE(
        worker.errors().contains(QStringLiteral("keeping at most %1 connections").arg(kLimit)))
        << worker.errors().toStdString();
    Churn churn(port, 4000);
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < 2 * kLimit; ++i)
        churn.open();
    // Until the link has authenticated, fewer newcomers than the places it could lose.
    churn.allow(kLimit / 2);
    GridRunRecord record;
    record.onReport = [&churn](const QList<MachineStatus>& machines) {
        const QString& state = machines[0].state;
        if (state != QLatin1String("Connecting") && state != QLatin1String("Authenticating"))
            churn.allow(4000);
    };
    const auto result = record.run(inputs, optionsFor({{QStringLiteral("127.0.0.1"), port}}));
    ASSERT_TRUE(result.ok()) << result.error.toStdString() << "\n"
                             << worker.errors().right(2000).toStdString();
    expectSameResult(localResult(inputs), *result);
    const qint64 lines = worker.errors().count(QLatin1String("At the limit of 32 connections"));
    std::printf("[ churn ] %d connections that never spoke in %lld ms, %lld lines about them\n",
                churn.opened(), static_cast<long long>(elapsed.elapsed()),
                static_cast<long long>(lines));
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 1 + elapsed.elapsed() / 1000);
}

TEST_F(RunOnGridTest, ReportsEveryMachinesStatesAndTheProgressOfANormalRun) {
    const TessaroWorkers workers = startWorkers(2);
    GridRunRecord record;
    const kivo::Outcome<StudyResult> result = record.run(inputs, optionsFor(workers.endpoints, 4));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();

    // Every machine is reported from the first report on, in the order of the options.
    ASSERT_FALSE(record.reports.isEmpty());
    for (const QList<MachineStatus>& report : std::as_const(record.reports)) {
        ASSERT_EQ(report.size(), 2);
        EXPECT_EQ(report[0].machine, workers.endpoints[0].toString());
        EXPECT_EQ(report[1].machine, workers.endpoints[1].toString());
    }
    EXPECT_EQ(record.reports.first()[0].state, QStringLiteral("Connecting"));
    EXPECT_EQ(record.reports.first()[1].state, QStringLiteral("Connecting"));
    const QRegularExpression lifecycle(QStringLiteral(
        "^Connecting,Authenticating,Sending inputs,Preparing(,Running|,Idle)*,Done$"));
    qint64 accepted = 0;
    for (qsizetype machine = 0; machine < 2; ++machine) {
        const QString states = record.statesOf(machine).join(QLatin1Char(','));
        EXPECT_TRUE(lifecycle.match(states).hasMatch()) << states.toStdString();
        const MachineStatus last = record.lastOf(machine);
        EXPECT_EQ(last.worker, QStringLiteral("w%1").arg(machine + 1));
        EXPECT_GE(last.cores, 1);
        accepted += last.pairsDone;
    }
    EXPECT_EQ(accepted, pairs);

    // A task out shows its range; an idle machine shows nothing.
    for (const QList<MachineStatus>& report : std::as_const(record.reports)) {
        for (const MachineStatus& machine : report) {
            if (machine.state == QLatin1String("Idle")) {
                EXPECT_EQ(machine.detail, QString());
            }
        }
    }
    bool sawFirstTask = false;
    for (const QList<MachineStatus>& report : std::as_const(record.reports)) {
        for (const MachineStatus& machine : report)
            sawFirstTask = sawFirstTask || machine.detail == QStringLiteral("pairs 1–4");
    }
    EXPECT_TRUE(sawFirstTask);

    // Progress never goes back in a run without failures, and ends at the pair count.
    ASSERT_FALSE(record.progress.isEmpty());
    qint64 done = 0;
    for (const auto& [reportedDone, total, label] : std::as_const(record.progress)) {
        EXPECT_GE(reportedDone, done);
        EXPECT_EQ(total, pairs);
        done = reportedDone;
    }
    EXPECT_EQ(std::get<0>(record.progress.last()), pairs);
}

// A Tessaro registry with two workers registered, and the project's run configuration naming it.
class RegistryRunTest : public RunOnGridTest {
protected:
    void SetUp() override {
        RunOnGridTest::SetUp();
        environment.set("KIVO_GRID_TOKEN", gridRunToken.toUtf8());
        registry = std::make_unique<TessaroProcess>(
            QStringLiteral(KIVO_TESSARO), QStringList{"--registry", "--listen", "127.0.0.1:0"},
            gridRunToken);
        registryEndpoint = {QStringLiteral("127.0.0.1"), registry->port()};
        ASSERT_NE(registryEndpoint.port, 0) << registry->errors().toStdString();
        workers = startWorkers(2, {"--register", registryEndpoint.toString()});
        ASSERT_TRUE(waitUntil([&] { return listed().size() == 2; }, 60000))
            << registry->errors().toStdString();

        const QString file = QStringLiteral("runs/Standard.runconfig.json");
        QJsonObject config = project.readJson(file);
        config[QStringLiteral("runtime")] = QJsonObject{
            {"method", "grid"}, {"registry", registryEndpoint.toString()}, {"tls", false}};
        project.writeJson(file, config);
        resolve();
    }

    QList<RegisteredMachine> listed() const {
        const auto machines =
            queryRegistry(registryEndpoint, gridRunToken.toUtf8(), std::nullopt, 10000);
        return machines.value.value_or(QList<RegisteredMachine>());
    }

    // The run through the registry, which must give the local result.
    void expectRunLikeLocal(const QList<Endpoint>& machines) {
        const auto options = gridOptionsFor(project.root(), QStringLiteral("Standard"));
        ASSERT_TRUE(options.ok()) << options.error.toStdString();
        ASSERT_TRUE(options->has_value());
        QList<Endpoint> registered = (*options)->machines;
        QList<Endpoint> expected = machines;
        const auto byText = [](const Endpoint& a, const Endpoint& b) {
            return a.toString() < b.toString();
        };
        std::sort(registered.begin(), registered.end(), byText);
        std::sort(expected.begin(), expected.end(), byText);
        EXPECT_EQ(registered, expected);

        GridRunRecord record;
        const kivo::Outcome<StudyResult> result = record.run(inputs, **options);
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        expectSameResult(localResult(inputs), *result);
    }

    ScopedEnvironment environment;
    std::unique_ptr<TessaroProcess> registry;
    Endpoint registryEndpoint;
    TessaroWorkers workers;
};

TEST_F(RegistryRunTest, FindsItsWorkersThroughTheRegistryThatTheRunConfigurationNames) {
    expectRunLikeLocal(workers.endpoints);
}

TEST_F(RegistryRunTest, RunsThroughARegistryThatAPeerFloodsWithEndpointsAndHugeNames) {
    // One connection registers thousands of endpoints that nothing serves, the last few with
    // huge names; another, endpoints whose hosts alone exceed a frame's share.
    const auto connect = [this] {
        auto socket = std::make_unique<QSslSocket>();
        auto end = std::make_unique<DiallingEnd>(socket.get(), ConnectionEnd::RegistrationClient,
                                                 gridRunToken.toUtf8());
        socket->connectToHost(QHostAddress::LocalHost, registryEndpoint.port);
        EXPECT_TRUE(waitUntil([&] { return end->authenticated; }));
        return std::pair(std::move(socket), std::move(end));
    };
    // A registration is a small message: its frame holds at most 64 KiB.
    const QString hugeName(60000, 'n');
    auto [manySocket, manyEnd] = connect();
    const int many = 3000;
    for (int i = 0; i < many; ++i) {
        const QString endpoint = QStringLiteral("127.1.%1.%2:1").arg(i / 250).arg(i % 250);
        manySocket->write(encodeFrame(registerMessage(
            {i < many - 5 ? QStringLiteral("flood") : hugeName, endpoint, 1, "0", 0})));
    }
    auto [hugeSocket, hugeEnd] = connect();
    for (int i = 0; i < 20; ++i)
        hugeSocket->write(encodeFrame(registerMessage(
            {QStringLiteral("huge"), QString(60000, QChar('a' + i)) + ":7451", 1, "0", 0})));
    ASSERT_TRUE(waitUntil(
        [&] {
            return manySocket->bytesToWrite() == 0 &&
                   (hugeSocket->bytesToWrite() == 0 ||
                    hugeSocket->state() != QAbstractSocket::ConnectedState);
        },
        30000));
    waitUntil([] { return false; }, 1000);

    // The flooding connection holds one entry, the last it sent; its peer no longer registers.
    const Endpoint flooded{QStringLiteral("127.1.11.249"), 1};
    expectRunLikeLocal(workers.endpoints + QList<Endpoint>{flooded});
    EXPECT_EQ(manySocket->state(), QAbstractSocket::ConnectedState);
    // The registry answers the first huge registration with an error, however long a loaded
    // machine takes to come to it.
    EXPECT_TRUE(waitUntil([&] { return !hugeEnd->failure.isEmpty(); }, 60000))
        << registry->errors().left(2000).toStdString();
    EXPECT_EQ(hugeEnd->failure, QStringLiteral("Invalid endpoint \"%1\".").arg(QString(100, 'a')));

    // No log line carries a peer's text whole.
    for (const QString& line : registry->errors().split(QLatin1Char('\n')))
        EXPECT_LE(line.size(), 1000) << line.left(80).toStdString();
}

TEST_F(RunOnGridTest, RunsUnderMutualTlsAndFailsAStudioWithoutItsCertificate) {
    QString error;
    const std::unique_ptr<TestCertificates> certificates = TestCertificates::make(&error);
    ASSERT_NE(certificates, nullptr) << error.toStdString();
    const TessaroWorkers workers =
        startWorkers(2, {"--cert", certificates->serverCert(), "--key", certificates->serverKey(),
                         "--ca", certificates->caCert(), "--require-client-cert"});

    GridRunOptions options = optionsFor(workers.endpoints);
    const auto tls = loadTls(
        {certificates->clientCert(), certificates->clientKey(), certificates->caCert(), false},
        false);
    ASSERT_TRUE(tls.ok()) << tls.error.toStdString();
    options.tls = *tls;
    GridRunRecord record;
    const kivo::Outcome<StudyResult> result = record.run(inputs, options);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    expectSameResult(localResult(inputs), *result);

    const auto anonymous = loadTls({{}, {}, certificates->caCert(), false}, false);
    ASSERT_TRUE(anonymous.ok()) << anonymous.error.toStdString();
    options.tls = *anonymous;
    GridRunRecord refused;
    const kivo::Outcome<StudyResult> failed = refused.run(inputs, options);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error.startsWith(QStringLiteral("No grid machine could finish the run:\n")))
        << failed.error.toStdString();
    EXPECT_EQ(refused.lastOf(0).state, QStringLiteral("Failed"));
}

// Two workers each return a task of chunk files larger than a send window at once, over TLS:
// each worker hands its result to the connection a window at a time and the studio reads each
// straight from its bytes, and the result is the local one bit for bit.
TEST_F(RunOnGridTest, TwoWorkersReturningLargeChunkResultsAtOnceGiveTheLocalResult) {
    project.setKeys(QStringLiteral("runs/Standard.runconfig.json"), {{"trials", 40000}});
    resolve();
    QString error;
    const std::unique_ptr<TestCertificates> certificates = TestCertificates::make(&error);
    ASSERT_NE(certificates, nullptr) << error.toStdString();
    const TessaroWorkers workers =
        startWorkers(2, {"--cert", certificates->serverCert(), "--key", certificates->serverKey()});
    QTemporaryDir chunks;
    GridRunOptions options = optionsFor(workers.endpoints, (pairs + 1) / 2);
    const auto tls = loadTls({{}, {}, certificates->caCert(), false}, false);
    ASSERT_TRUE(tls.ok()) << tls.error.toStdString();
    options.tls = *tls;
    options.chunkFolder = chunks.filePath(QStringLiteral("staging"));
    GridRunRecord record;
    const kivo::Outcome<StudyResult> result = record.run(inputs, options);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    expectSameResult(localResult(inputs), *result);
    expectLocalChunks(options.chunkFolder, inputs);
    const QFileInfoList files =
        QDir(options.chunkFolder).entryInfoList({QStringLiteral("*.sums.parquet")});
    ASSERT_EQ(files.size(), 2);
    for (const QFileInfo& file : files)
        EXPECT_GT(file.size(), qint64(kivo::analysis::kResultSendWindow))
            << file.fileName().toStdString();
}

#if !defined(KIVO_SANITIZE)
// The studio's connections to `ports` whose kernel holds at least `bytes` unread, from
// /proc/net/tcp; -1 when it cannot be read.
int connectionsHoldingUnread(const QList<quint16>& ports, qint64 bytes) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int holding = 0;
    // "sl local_address rem_address st tx_queue:rx_queue ...", addresses and queues in hex.
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields[2].contains(':'))
            continue;
        const auto remotePort = quint16(fields[2].split(':').last().toUInt(nullptr, 16));
        const qint64 unread = fields[4].split(':').last().toLongLong(nullptr, 16);
        if (ports.contains(remotePort) && unread >= bytes)
            ++holding;
    }
    return holding;
}

// The peak resident memory of this process since `resetPeak`, and now, in bytes.
qint64 residentBytes(const QByteArray& field) {
    return residentKiB(QCoreApplication::applicationPid(), field) * 1024;
}

void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Five workers send results of tens of MiB at once. The studio reads one, adds it, and only then
// the next, with one at most left waiting for the ranges before it: the others wait in the
// network and their workers, so that it holds two results whatever the number of workers, and
// the run gives the local result.
TEST_F(RunOnGridTest, FiveWorkersReturningLargeResultsAtOnceAreReadOneAtATime) {
    // Five points of one product code, a pair each: every result holds the scenario's total and
    // the code, which are also all the run keeps.
    QByteArray points = project.read(QStringLiteral("data/modelpoints/term_life.csv"));
    // The header and the four points of code 101, then a fifth.
    points.truncate(points.indexOf("\n102,") + 1);
    points += "101,TL000105,50,M,N,STD,100000,690.00,27,515.00,3,0\n";
    project.write(QStringLiteral("data/modelpoints/term_life.csv"), points);
    project.setKeys(
        QStringLiteral("runs/QuarterlyValuation.runplan.json"),
        {{"products", QJsonArray{"TermLife"}}, {"scenarios", QJsonArray{"EquityBootstrap"}}});
    project.setKeys(QStringLiteral("runs/Standard.runconfig.json"),
                    {{"trials", 20000}, {"projectionYears", 60}});
    resolve();
    ASSERT_EQ(pairs, 5);

    const TessaroWorkers workers = startWorkers(5);
    QList<quint16> ports;
    for (const Endpoint& endpoint : workers.endpoints)
        ports.append(endpoint.port);
    if (connectionsHoldingUnread(ports, 0) < 0)
        GTEST_SKIP() << "this system does not tell what its connections hold (/proc/net/tcp)";
    kivo::analysis::StudyProgress progress;
    bool held = false;
    // The first report holds the studio up until every worker's result waits in the network for
    // it (or, on a machine too slow for that, a minute), so that all arrive at once.
    progress.onPair = [&](qint64, qint64, const QString&) {
        if (std::exchange(held, true))
            return;
        QElapsedTimer waited;
        waited.start();
        while (connectionsHoldingUnread(ports, 65536) < 4 && waited.elapsed() < 60000)
            QThread::msleep(20);
    };
    const qint64 before = residentBytes("VmRSS");
    resetPeak();
    const kivo::Outcome<StudyResult> result =
        runOnGrid(inputs, optionsFor(workers.endpoints, 1), progress);
    const qint64 peak = residentBytes("VmHWM");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    // Computed after the run, so that nothing it freed counts as room the run found resident.
    expectSameResult(localResult(inputs), *result);
    const qint64 resultBytes = resultFrame(1, AdequacyStudy::executeRange(inputs, 0, 1, {})).size();
    const qint64 totalBytes = 2 * 20000 * 60 * 2 * qint64(sizeof(std::int64_t));
    ASSERT_GT(resultBytes, 20 << 20);
    std::printf("[ 5 workers ] results of %lld KiB, total of %lld KiB, held at the peak %lld KiB\n",
                static_cast<long long>(resultBytes >> 10), static_cast<long long>(totalBytes >> 10),
                static_cast<long long>((peak - before) >> 10));
    // The total, the result being added and one waiting for the ranges before it, beside what
    // the other links took in before they waited, and the rows, the sockets and the code that
    // the run is the first to use (about 12 MiB).
    const qint64 waitingLinks = 4 * 2 * qint64(kivo::analysis::kResultReadWindow);
    EXPECT_LT(peak - before, totalBytes + 2 * resultBytes + waitingLinks + (32 << 20));
}
#endif

#if !defined(KIVO_SANITIZE)
// Under an address-space limit (ulimit -v) a worker maps, beside what it holds, its libraries'
// pages not read and its threads' stacks and allocator arenas, which stay mapped after its first
// task. A job it accepts runs every task to its end; a study whose smallest task it cannot finish
// is refused with the job, before any task. (A sanitizer's shadow maps terabytes.)
TEST_F(RunOnGridTest, UnderAnAddressSpaceLimitAWorkerRunsEveryTaskOfAJobItAccepts) {
    const QString configRel = QStringLiteral("runs/Standard.runconfig.json");
    const auto withTrials = [&](int trials) {
        QJsonObject config = project.readJson(configRel);
        config.insert("trials", trials);
        config.insert("solvePremiums", false);
        project.writeJson(configRel, config);
        resolve();
        // The worker's inputs: its two threads.
        inputs.threads = 2;
    };
    withTrials(10000);
    const qint64 pairsPerTask = (pairs + 3) / 4;
    std::uint64_t need = 0;
    for (qint64 first = 0; first < pairs; first += pairsPerTask)
        need = std::max(need, kivo::analysis::studyMemoryNeed(inputs, first, first + pairsPerTask));

    // What an idle worker maps without holding, then a limit that leaves its tasks' need and
    // 64 MiB beside that and each thread's stack and arena: its two and four of its own. The
    // tasks are judged the same after the first as before, once its threads' arenas are made.
    const QStringList twoThreads{"--threads", "2"};
    qint64 idle = 0;
    {
        const TessaroWorkers probe = startWorkers(1, twoThreads);
        const qint64 pid = probe.processes[0]->process.processId();
        idle = (statusNumber(pid, "VmSize") - statusNumber(pid, "VmRSS")) * 1024;
    }
    ASSERT_GT(idle, 0) << "this system does not tell what a process maps";
    rlimit stack{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    const quint64 stackBytes = stack.rlim_cur == RLIM_INFINITY ? 32 << 20 : stack.rlim_cur;
    TessaroLaunch limited;
    limited.addressSpace = quint64(idle) + 6 * (stackBytes + (64 << 20)) + need + (64 << 20);
    const TessaroWorkers workers = startWorkers(1, twoThreads, limited);

    // Its results come as chunk files, written through the embedded database.
    QTemporaryDir chunks;
    GridRunOptions options = optionsFor(workers.endpoints, pairsPerTask);
    options.chunkFolder = chunks.filePath(QStringLiteral("staging"));
    GridRunRecord accepted;
    const kivo::Outcome<StudyResult> result = accepted.run(inputs, options);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    expectSameResult(localResult(inputs), *result);
    EXPECT_EQ(accepted.lastOf(0).pairsDone, pairs);
    // What it mapped beside what it held is what the limit was set to leave for that: the
    // database writing the chunk files started no threads of its own.
    const qint64 pid = workers.processes[0]->process.processId();
    EXPECT_LE(statusNumber(pid, "VmPeak") * 1024,
              statusNumber(pid, "VmHWM") * 1024 + idle + 6 * (stackBytes + (64 << 20)));

    // A study of a million trials: a single pair needs more than the limit leaves.
    withTrials(1000000);
    GridRunRecord refused;
    const kivo::Outcome<StudyResult> failed =
        refused.run(inputs, optionsFor(workers.endpoints, pairsPerTask));
    ASSERT_FALSE(failed.ok());
    const QString detail = refused.lastOf(0).detail;
    EXPECT_TRUE(detail.startsWith("This study needs about ")) << detail.toStdString();
    EXPECT_FALSE(refused.statesOf(0).contains("Running"))
        << refused.statesOf(0).join(", ").toStdString();
    EXPECT_EQ(workers.processes[0]->process.state(), QProcess::Running);
}
#endif

TEST_F(RunOnGridTest, FailsWithEveryUnreachableMachineInTheOrderTheyFailed) {
    QList<Endpoint> closed;
    for (int i = 0; i < 2; ++i) {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed.append({QStringLiteral("127.0.0.1"), probe.serverPort()});
    }
    GridRunRecord record;
    const kivo::Outcome<StudyResult> result = record.run(inputs, optionsFor(closed));
    ASSERT_FALSE(result.ok());
    const QStringList lines = result.error.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << result.error.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("No grid machine could finish the run:"));
    QStringList failedOrder;
    for (const QList<MachineStatus>& report : std::as_const(record.reports)) {
        for (const MachineStatus& machine : report) {
            if (machine.state == QLatin1String("Failed") && !failedOrder.contains(machine.machine))
                failedOrder.append(machine.machine);
        }
    }
    ASSERT_EQ(failedOrder.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const MachineStatus status =
            record.lastOf(closed.indexOf(*parseEndpoint(failedOrder[i], false)));
        EXPECT_EQ(lines[i + 1], QStringLiteral("%1: %2").arg(status.machine, status.detail));
        EXPECT_EQ(status.detail, QStringLiteral("Connection refused"));
    }
}

TEST_F(RunOnGridTest, NeedsMachinesButDialsNoneForAStudyWithoutPairs) {
    EXPECT_EQ(runOnGrid(inputs, optionsFor({}), {}).error,
              QStringLiteral("The run configuration lists no grid machines."));

    StudyInputs empty = inputs;
    empty.points.clear();
    GridRunRecord record;
    const kivo::Outcome<StudyResult> result =
        record.run(empty, optionsFor({{QStringLiteral("127.0.0.1"), 1}}));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_TRUE(result->rows.isEmpty());
    EXPECT_FALSE(result->cancelled);
    EXPECT_TRUE(record.reports.isEmpty());
}

} // namespace
