// A worker serving ten jobs in a row on one connection: job, missing contents, ready and one task
// over the whole study each time. Reports the worker process's resident memory after the first
// and after the last job; a worker that keeps nothing per job shows no growth between them.
#include "analysis/adequacy_study.h"
#include "bench/support/fixture_copy.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/frame.h"
#include "grid/wire/handshake.h"
#include "grid/wire/job_messages.h"
#include "grid/wire/task_messages.h"
#include "grid/worker/grid_worker_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

using namespace kivo;
using namespace kivo::grid;

const QByteArray token = QByteArrayLiteral("memory-bench-token-0123456789");

// The second field of statm is the resident size in pages: 25,600 pages of 4096 bytes are 100 MiB.
// The reading covers this whole process, the controller as well as the worker's server object.
double residentMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0.0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The studio's side of one connection, just enough to drive the worker.
class Controller {
public:
    // This only starts the connection; it completes while next() runs the event loop.
    explicit Controller(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }

    // The next message, running the event loop until one arrives; empty after 60 s.
    QCborMap next() {
        // The server object is created on this same thread, so running the event loop here also
        // lets its events be handled. One read can yield several messages; they queue in pending
        // and are handed out in order before the socket is read again.
        QElapsedTimer clock;
        clock.start();
        while (pending.isEmpty() && clock.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (socket.bytesAvailable() > 0) {
                if (const auto messages = reader.read(socket))
                    pending.append(*messages);
            }
        }
        return pending.isEmpty() ? QCborMap() : pending.takeFirst();
    }

    // Drops messages of other types on the way. The 60 s limit of next() starts anew with each
    // message.
    QCborMap nextOf(const QString& type) {
        for (QCborMap message = next(); !message.isEmpty(); message = next()) {
            if (messageType(message) == type)
                return message;
        }
        return {};
    }

    // The worker speaks first: its hello brings the nonce that goes into the auth message together
    // with our own, and the welcome is then checked against both.
    bool authenticate() {
        const QCborMap hello = nextOf(QStringLiteral("hello"));
        const QByteArray workerNonce = cborBytes(hello.value(QLatin1String("nonce")));
        const QByteArray ownNonce = randomNonce();
        send(authMessage(token, ConnectionEnd::StudioLink, workerNonce, ownNonce));
        const bool verified = verifyWelcome(token, ConnectionEnd::StudioLink, workerNonce, ownNonce,
                                            nextOf(QStringLiteral("welcome")));
        // Set only after the welcome, so the handshake itself is read under the reader's initial
        // limit.
        reader.maxFrame = workerLinkFrameLimit;
        return verified;
    }

    void send(const QCborMap& message) { socket.write(encodeFrame(message)); }

private:
    QTcpSocket socket;
    FrameReader reader;
    QList<QCborMap> pending;
};

void WorkerServesTenJobsOnOneConnection(benchmark::State& state) {
    // QCoreApplication refers to argc and argv for its whole life, so they must last as long;
    // being static also keeps it to one application object if this function is entered again.
    static int argc = 1;
    static char name[] = "worker_memory_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);

    // Both folders are declared before the server, so they are removed only after it is destroyed.
    QTemporaryDir project;
    QTemporaryDir cache;
    if (!bench::copyFixtureProject(project.path()))
        return state.SkipWithError("Cannot copy the fixture project.");
    const auto inputs = analysis::resolveStudyInputs(
        project.path(), QStringLiteral("QuarterlyValuation"), QStringLiteral("Standard"));
    if (!inputs)
        return state.SkipWithError(inputs.error.toStdString().c_str());
    const auto files = bundleFor(*inputs);
    if (!files)
        return state.SkipWithError(files.error.toStdString().c_str());
    // Keyed by hash, because the worker's missing message names contents that way.
    QHash<QString, QByteArray> contents;
    for (const BundleFile& file : *files) {
        QFile source(QDir(project.path()).filePath(file.path));
        if (source.open(QIODevice::ReadOnly))
            contents.insert(file.sha256, source.readAll());
    }
    const qint64 pairs = analysis::AdequacyStudy::pairCount(*inputs);

    WorkerOptions options;
    options.token = token;
    options.cacheDir = cache.path();
    options.threads = 2;
    GridWorkerServer server(options);
    // Port 0 lets the system pick a free port, which serverPort() then gives.
    server.listen(QHostAddress::LocalHost, 0);

    double afterFirst = 0.0;
    double afterLast = 0.0;
    for (auto _ : state) {
        Controller controller(server.serverPort());
        if (!controller.authenticate())
            return state.SkipWithError("The handshake failed.");
        for (int job = 1; job <= 10; ++job) {
            JobMessage message;
            message.jobId = QStringLiteral("job%1").arg(job);
            message.runPlan = QStringLiteral("QuarterlyValuation");
            message.runConfig = QStringLiteral("Standard");
            message.files = *files;
            controller.send(message.toCbor());
            // Either missing or ready may come here, and nextOf would drop whichever it was not
            // asked for, so only heartbeats are skipped.
            QCborMap reply = controller.next();
            while (messageType(reply) == QLatin1String("heartbeat"))
                reply = controller.next();
            if (messageType(reply) == QLatin1String("missing")) {
                for (const QString& hash : MissingMessage::read(reply).hashes)
                    controller.send(BlobMessage{hash, contents.value(hash)}.toCbor());
                reply = controller.nextOf(QStringLiteral("ready"));
            }
            // The worker's pair count must equal the local one, or the task's range would not
            // cover its whole study.
            if (ReadyMessage::read(reply).pairs != pairs)
                return state.SkipWithError("The job was not prepared.");
            // Waiting for the result keeps the jobs one after another and puts the memory reading
            // after the work. Jobs 2 to 10 each overwrite afterLast, so it ends with job 10.
            controller.send(TaskMessage{job, 0, pairs}.toCbor());
            if (controller.nextOf(QStringLiteral("result")).isEmpty())
                return state.SkipWithError("No result.");
            (job == 1 ? afterFirst : afterLast) = residentMiB();
        }
    }
    // Each iteration overwrites both readings, so the counters show the last one.
    state.counters["rss_after_job_1_MiB"] = afterFirst;
    state.counters["rss_after_job_10_MiB"] = afterLast;
    // Nine jobs lie between the two readings: a rise from 100 to 100.9 MiB is 102.4 KiB a job.
    state.counters["growth_per_job_KiB"] = (afterLast - afterFirst) * 1024.0 / 9.0;
}

BENCHMARK(WorkerServesTenJobsOnOneConnection)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
