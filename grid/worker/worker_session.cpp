/*
 * Takes one connection through hello, authentication, a job, the contents it lacks and the job's
 * preparation, after which tasks are accepted. Input goes from onReadyRead to handle; preparation
 * runs on the global pool and returns to the event loop through a watcher. Output goes through
 * write and feed, which let a large frame out in pieces. What the session holds is charged to its
 * account, whose callback is drop, so code that charges and then goes on looks at m_closing first.
 */
#include "grid/worker/worker_session.h"

#include "analysis/study_memory.h"

#include "analysis/adequacy_study.h"
#include "core/build_info.h"
#include "grid/wire/allocation_guard.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/handshake.h"
#include "grid/wire/job_messages.h"
#include "grid/wire/task_messages.h"
#include "grid/worker/grid_worker_server.h"
#include "grid/worker/job_preparation.h"
#include "grid/worker/session_holdings.h"
#include "grid/worker/task_run.h"
#include "storage/parquet_writer.h"

#include <QDir>
#include <QFutureWatcher>
#include <QHostInfo>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace kivo::grid {

namespace {

// The cap of the worker's threads: its option, or every hardware thread but at least one.
quint32 threadCap(quint32 option) {
    return option != 0 ? option : static_cast<quint32>(std::max(1, QThread::idealThreadCount()));
}

} // namespace

// Members are initialised in the order of their declaration, so m_reader is there before m_account
// takes its address.
WorkerSession::WorkerSession(GridWorkerServer* server, QSslSocket* socket, quint64 id)
    : QObject(server), m_server(server), m_socket(socket), m_id(id),
      m_peer(socket->peerAddress().toString()),
      m_store(QDir(server->options().cacheDir).filePath(QStringLiteral("store"))),
      m_account(server->budget(), socket, &m_reader, this,
                [this](const QString& reason) { drop(reason); }),
      m_heartbeatTimer(new QTimer(this)), m_progressTimer(new QTimer(this)),
      m_authTimer(new QTimer(this)) {
    // The session becomes the socket's owner: deleting the session deletes the socket with it.
    socket->setParent(this);
    connect(socket, &QSslSocket::readyRead, this, [this] { guarded([this] { onReadyRead(); }); });
    connect(socket, &QSslSocket::disconnected, this, &WorkerSession::onDisconnected);
    // Plaintext leaves through bytesWritten, TLS's encrypted bytes through encryptedBytesWritten.
    connect(socket, &QSslSocket::bytesWritten, this, [this] { guarded([this] { feed(); }); });
    connect(socket, &QSslSocket::encryptedBytesWritten, this,
            [this] { guarded([this] { feed(); }); });
    connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The studio closes every connection at the end of its run; "disconnected" says so.
        if (error != QAbstractSocket::RemoteHostClosedError)
            log(QStringLiteral("connection error: %1").arg(m_socket->errorString()));
    });
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            log(QStringLiteral("TLS: %1").arg(error.errorString()));
    });
    connect(m_heartbeatTimer, &QTimer::timeout, this, [this] { send(heartbeatMessage()); });
    // Only a task starts this timer, so progress goes out at most four times a second while one
    // runs.
    m_progressTimer->setInterval(250);
    connect(m_progressTimer, &QTimer::timeout, this, &WorkerSession::sendProgress);
    // Nothing else ends a connection that never proves the token: idle sockets would pile up.
    m_authTimer->setSingleShot(true);
    connect(m_authTimer, &QTimer::timeout, this, &WorkerSession::onAuthenticationTimeout);
    m_authTimer->start(server->options().authTimeoutMs);
    // Under TLS the hello waits for the encrypted channel; in plaintext a zero timer sends it from
    // the event loop, once the constructor has returned.
    if (server->options().tls)
        connect(socket, &QSslSocket::encrypted, this, &WorkerSession::sendHello);
    else
        QTimer::singleShot(0, this, &WorkerSession::sendHello);
}

WorkerSession::~WorkerSession() = default;

void WorkerSession::sendHello() {
    const WorkerOptions& options = m_server->options();
    // Kept in the session because authenticate checks the answer against this same nonce.
    m_nonce = randomNonce();
    const QString name = options.name.isEmpty() ? QHostInfo::localHostName() : options.name;
    QCborMap hello = helloMessage(ConnectionEnd::WorkerSession, name,
                                  static_cast<int>(threadCap(options.threads)), m_nonce);
    hello.insert(QLatin1String("kivoVersion"), build::version());
    hello.insert(QLatin1String("kivoCommit"), build::gitCommit());
    // Offered only when both the option and the build allow it; onJob applies the same two
    // conditions again to a job that asks for chunks.
    hello.insert(QLatin1String("parquet"), options.parquet && storage::hasParquetSupport());
    send(hello);
}

void WorkerSession::onReadyRead() {
    // A closing or silenced session still empties the socket, so input it will not handle does not
    // pile up there.
    if (m_silenced || m_closing) {
        m_socket->readAll();
        return m_account.refresh();
    }
    // No message is taken while the studio leaves earlier output unread.
    const Status read = m_account.read([this] {
        // The condition is a callback and not a value, because handling one message can close the
        // session, silence it or fill its output, and what follows must then stay unhandled.
        // Messages left for backpressure are taken when its own callback runs onReadyRead again.
        return m_reader.readMessages(
            *m_socket,
            [this] {
                return !m_silenced && !m_closing &&
                       m_socket->state() == QAbstractSocket::ConnectedState &&
                       m_backpressure.admits();
            },
            [this](const QCborMap& message) { handle(message); });
    });
    if (!read)
        fail(read.error);
}

void WorkerSession::handle(const QCborMap& message) {
    // Until authentication has succeeded, whatever arrives is judged as an answer to the hello, so
    // no job or task can get past this line.
    if (!m_authenticated)
        return authenticate(message);
    // A heartbeat is accepted without an answer; a type not named here ends the connection.
    const QString type = messageType(message);
    if (type == QLatin1String("job"))
        onJob(message);
    else if (type == QLatin1String("blob"))
        onBlob(message);
    else if (type == QLatin1String("task"))
        onTask(message);
    else if (type == QLatin1String("cancel"))
        cancelTask();
    else if (type == QLatin1String("error"))
        log(QStringLiteral("controller error: %1")
                .arg(cborText(message.value(QLatin1String("message")))));
    else if (type != QLatin1String("heartbeat"))
        fail(QStringLiteral("Unexpected message \"%1\".").arg(type));
}

void WorkerSession::authenticate(const QCborMap& message) {
    const WorkerOptions& options = m_server->options();
    const Outcome<AcceptedAuth> accepted =
        acceptAuth(options.token, ConnectionEnd::WorkerSession, m_nonce, message);
    if (!accepted)
        return fail(accepted.error);
    // A refused answer has returned by now, so the flag, the account, the frame limit and the
    // heartbeats change only for an accepted one.
    m_authenticated = true;
    m_account.setAuthenticated();
    m_authTimer->stop();
    m_reader.maxFrame = workerLinkFrameLimit;
    send(accepted->welcome);
    m_heartbeatTimer->start(options.heartbeatMs);
    log(QStringLiteral("controller authenticated"));
}

void WorkerSession::onAuthenticationTimeout() {
    // The session may already be closing for another reason, which has then been reported.
    if (m_authenticated || m_closing)
        return;
    // Divided as a real number, so 15000 ms reads as 15 seconds and 1500 ms as 1.5.
    const QString reason = QStringLiteral("No authentication within %1 seconds; closing the "
                                          "connection.")
                               .arg(m_server->options().authTimeoutMs / 1000.0);
    // A TLS handshake that never finished has no channel to carry the reason.
    if (m_server->options().tls && !m_socket->isEncrypted()) {
        log(reason);
        m_closing = true;
        return m_socket->abort();
    }
    fail(reason);
}

void WorkerSession::onJob(const QCborMap& message) {
    if (m_task)
        return fail(QStringLiteral("A job cannot change while a task runs."));
    Outcome<JobMessage> job = JobMessage::read(message);
    if (!job)
        return fail(job.error);
    const WorkerOptions& options = m_server->options();
    m_jobId = job->jobId;
    m_runPlan = job->runPlan;
    m_runConfig = job->runConfig;
    m_chunkMode = job->chunks && options.parquet && storage::hasParquetSupport();
    // Clamped before the cast, which would otherwise wrap: 4294967297 threads would become 1.
    m_jobThreads = static_cast<quint32>(std::min<qint64>(job->threads, UINT32_MAX));
    m_files = std::move(job->files);
    // The old study and its charge go before the new list is charged, so the account never counts
    // both for this session.
    m_inputs.reset();
    m_preparedBytes = 0;
    chargeHoldings();
    m_account.setRetained(jobListBytes(m_files));
    // Charging may have called drop, which empties m_files. Going on would find nothing missing
    // and start preparing an empty job.
    if (m_closing)
        return;
    m_missing.clear();
    // A preparation still running carries the earlier number, by which finishPreparation knows its
    // result is stale.
    ++m_jobGeneration;
    // A preparation asked for by an earlier job must not start this one before its content is
    // stored: this job starts its own once nothing is missing.
    m_preparationWanted = false;
    // Files with equal content share one hash, which enters the set once and is therefore fetched
    // once.
    for (const BundleFile& file : m_files) {
        if (!m_store.contains(file.sha256))
            m_missing.insert(file.sha256);
    }
    log(QStringLiteral("job %1: %2 files, %3 to fetch")
            .arg(m_jobId)
            .arg(m_files.size())
            .arg(m_missing.size()));
    if (m_missing.isEmpty())
        return prepare();
    send(MissingMessage{m_jobId, QStringList(m_missing.cbegin(), m_missing.cend())}.toCbor());
}

void WorkerSession::onBlob(const QCborMap& message) {
    const BlobMessage blob = BlobMessage::read(message);
    // A hash leaves the set once its content is stored, so a second copy of the same blob ends the
    // connection too.
    if (!m_missing.contains(blob.sha256))
        return fail(QStringLiteral("Unrequested content."));
    if (const QString error = m_store.put(blob.sha256, blob.data); !error.isEmpty())
        return fail(error);
    m_missing.remove(blob.sha256);
    if (m_missing.isEmpty())
        prepare();
}

void WorkerSession::prepare() {
    // Suppose job 1 is being prepared when job 2 arrives complete: the wish is noted here, and
    // finishPreparation, seeing generation 1 against 2, calls this again with the fields of job 2.
    // If job 2 still lacks content by then, no wish is set and its last blob starts the
    // preparation.
    if (m_preparing) {
        m_preparationWanted = true;
        return;
    }
    const WorkerOptions& options = m_server->options();
    PreparationJob job;
    job.storeRoot = m_store.root();
    job.files = m_files;
    job.folder = jobFolder();
    job.runPlan = m_runPlan;
    job.runConfig = m_runConfig;
    job.threads = studyThreads();
    job.chunkMode = m_chunkMode;
    job.delayMs = options.testPreparationDelayMs;
    job.machineMemory = memoryLeft();
    m_preparing = true;
    auto* watcher = new QFutureWatcher<Prepared>(this);
    // Connected before setFuture, since a future that finishes quickly could otherwise do so
    // unnoticed. The generation is captured by value, as m_jobGeneration may have moved on by the
    // time the result is in.
    connect(watcher, &QFutureWatcher<Prepared>::finished, this,
            [this, watcher, generation = m_jobGeneration] {
                watcher->deleteLater();
                guarded([&] { finishPreparation(generation, watcher->result()); });
            });
    watcher->setFuture(QtConcurrent::run(prepareJob, job));
}

void WorkerSession::finishPreparation(quint64 generation, const Prepared& prepared) {
    // Cleared before anything else: the prepare below would otherwise only note another wish and
    // start nothing.
    m_preparing = false;
    if (m_disconnected || m_closing)
        return;
    if (generation != m_jobGeneration) {
        // The job was replaced meanwhile: this result answers nothing.
        if (std::exchange(m_preparationWanted, false))
            prepare();
        return;
    }
    if (!prepared.error.isEmpty())
        return fail(prepared.error);
    // Judged again now that what the others hold is known: a study prepared meanwhile by
    // another session may have taken the room this one counted on.
    if (const QString refusal =
            studyRefusal(*prepared.inputs, resultForm(m_chunkMode), memoryLeft());
        !refusal.isEmpty())
        return fail(refusal);
    // From here onTask accepts work, and chargeHoldings counts output held back as judged.
    m_inputs = prepared.inputs;
    // The memory check judged the study against the machine's memory; what it holds counts in
    // the check of every other session's work, and no newcomer makes the budget drop it.
    m_preparedBytes = preparedBytes(*m_inputs);
    chargeHoldings();
    // If the charge led to drop, m_inputs is null again and must not be dereferenced below.
    if (m_closing)
        return;
    send(ReadyMessage{m_jobId, analysis::AdequacyStudy::pairCount(*m_inputs)}.toCbor());
}

void WorkerSession::send(const QCborMap& message) {
    write(encodeFrame(message));
}

void WorkerSession::write(QByteArray frame) {
    // While a large frame is partly sent, later ones have to queue, whatever their size, or their
    // bytes would land in the middle of it.
    if (!m_outbox.isEmpty())
        m_queued.append(std::move(frame));
    else if (frame.size() > qsizetype(analysis::kResultSendWindow))
        m_outbox = std::move(frame);
    else
        m_socket->write(frame);
    feed();
}

void WorkerSession::feed() {
    constexpr auto window = qint64(analysis::kResultSendWindow);
    // Both plaintext and encrypted bytes still waiting count against the window. A frame of two
    // and a half windows leaves as two full pieces and a half one, each written only when less
    // than a window is pending.
    while (!m_outbox.isEmpty() &&
           m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < window) {
        const qint64 piece = std::min<qint64>(window, m_outbox.size() - m_outboxSent);
        m_socket->write(m_outbox.constData() + m_outboxSent, piece);
        m_outboxSent += piece;
        if (m_outboxSent < m_outbox.size())
            continue;
        // The offset goes back with the buffer, or the next large frame would start in its middle.
        m_outbox.clear();
        m_outboxSent = 0;
        // Queued frames follow in order. With small, large, small waiting, the first is written,
        // the second becomes the outbox and ends this loop, and the third waits until that is
        // through.
        while (m_outbox.isEmpty() && !m_queued.isEmpty()) {
            QByteArray next = m_queued.takeFirst();
            if (next.size() > window)
                m_outbox = std::move(next);
            else
                m_socket->write(next);
        }
    }
    // Charged even when nothing could be written, because write may just have added a frame.
    chargeHoldings();
}

void WorkerSession::chargeHoldings() {
    // The outbox counts in full until its last piece is written, as the buffer does not shrink
    // while pieces leave.
    qint64 heldBack = m_outbox.size();
    for (const QByteArray& frame : std::as_const(m_queued))
        heldBack += frame.size();
    // Output held back by a prepared session is its result on the way, which the memory check
    // counted when it let the task run.
    const bool result = m_inputs != nullptr;
    // Both figures are set each time, so the output sits in exactly one of them. With a study of
    // 500 bytes and 200 held back, 700 are judged and 0 held back; with no study, 0 and 200.
    m_account.setJudged(m_preparedBytes + (result ? heldBack : 0));
    m_account.setHeldBack(result ? 0 : heldBack);
}

void WorkerSession::guarded(const std::function<void()>& step) {
    if (runsWithinMemory(step))
        return;
    // Buffers are let go of before fail, which itself has to allocate the text and its frame.
    m_reader.buffer = QByteArray();
    m_outbox = {};
    m_outboxSent = 0;
    m_queued = {};
    if (!m_closing)
        fail(QStringLiteral("The worker ran out of memory for this job."));
}

std::uint64_t WorkerSession::memoryLeft() const {
    const WorkerOptions& options = m_server->options();
    // Worked out anew at each call, because what the other connections hold changes between the
    // start of a preparation, its end and each task.
    return memoryBeside(options.testMachineMemory != 0 ? options.testMachineMemory
                                                       : analysis::machineMemory(studyThreads()),
                        m_account.heldBeside());
}

quint32 WorkerSession::studyThreads() const {
    const quint32 cap = m_server->options().threads;
    // A 0 on either side means no limit of its own, so a plain minimum would be wrong. A job of 8
    // under a cap of 4 runs on 4, a job of 0 under 4 also on 4, and a job of 2 under a cap of 0 on
    // 2 where the hardware has at least that many.
    return m_jobThreads == 0 ? cap : std::min(m_jobThreads, threadCap(cap));
}

QString WorkerSession::jobFolder() const {
    // The session's id is part of the name, so sessions with different ids keep apart even when
    // their jobs have the same id.
    return QDir(m_server->options().cacheDir)
        .filePath(QStringLiteral("jobs/%1-%2").arg(m_id).arg(m_jobId));
}

void WorkerSession::fail(const QString& message) {
    log(message);
    send(errorMessage(message));
    stopTalking();
    // Unlike the abort in drop, this lets the socket write out what it already holds before it
    // closes.
    m_socket->disconnectFromHost();
}

void WorkerSession::drop(const QString& reason) {
    if (!reason.isEmpty())
        log(reason);
    // Comes before the abort, so that handlers the abort sets off already find the session
    // closing.
    stopTalking();
    // What it holds goes at once: a peer that reads nothing would never take an "error".
    m_socket->abort();
    // The abort may have run onDisconnected by now; that only schedules the deletion, so the
    // members are still there to be emptied.
    m_outbox = {};
    m_outboxSent = 0;
    m_queued = {};
    m_files = {};
    m_missing = {};
    // A task still running has its own reference, so the study's memory is freed only when that
    // ends as well.
    m_inputs.reset();
    m_preparedBytes = 0;
}

void WorkerSession::stopTalking() {
    // The authentication timer may still fire after this; its handler returns on seeing the flag.
    m_closing = true;
    m_heartbeatTimer->stop();
    m_progressTimer->stop();
}

void WorkerSession::log(const QString& text) {
    // The peer and the text are put in by one call, so a percent sign and digit inside either is
    // not taken for a placeholder.
    emit m_server->logMessage(QStringLiteral("[%1 %2] %3").arg(m_id).arg(m_peer, text));
}

void WorkerSession::onDisconnected() {
    m_disconnected = true;
    m_heartbeatTimer->stop();
    m_progressTimer->stop();
    m_authTimer->stop();
    // The computation only sees a flag and may end later; a result that still arrives is discarded
    // by finishTask.
    cancelTask();
    if (!m_jobId.isEmpty())
        QDir(jobFolder()).removeRecursively();
    log(QStringLiteral("disconnected"));
    // Left to the event loop, because the socket, a child of this session, is still emitting the
    // signal that led here.
    deleteLater();
}

} // namespace kivo::grid
