/*
 * Drives the studio's side of the conversation with one worker from socket signals. After dial(),
 * onReadyRead() decodes the frames and handleMessage() admits only the handshake until the worker
 * has proved that it knows the token. The welcome is answered with the job, the worker may then
 * ask for missing inputs, and its "ready" lets the run dispatch tasks to it. Faults of the worker
 * or its connection end in Link::fail(), which hands the link to the GridRun, while trouble with
 * the studio's own input files fails the whole run.
 */
#include "grid/run/link.h"

#include "analysis/study_memory.h"
#include "core/build_info.h"
#include "core/file_io.h"
#include "grid/run/grid_log.h"
#include "grid/run/grid_run.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/handshake.h"
#include "grid/wire/job_messages.h"
#include "grid/worker/content_address.h"

#include <QDir>
#include <QSslSocket>
#include <QtEndian>

#include <algorithm>

namespace kivo::grid {

namespace {

// Inputs are read whole for a worker that asks for them.
constexpr std::int64_t requestedInputLimit = 268435456;

} // namespace

Link::Link(GridRun& owner, const Endpoint& machine)
    : run(&owner), endpoint(machine), socket(new QSslSocket(this)) {
    status.machine = endpoint.toString();
    status.state = QStringLiteral("Connecting");
    connectTimer.setSingleShot(true);
    // Bounds what the socket takes in by itself. When onReadyRead() leaves the data alone, the
    // rest stays in the network instead of filling the studio's memory.
    socket->setReadBufferSize(qint64(analysis::kResultReadWindow));
    connect(socket, &QSslSocket::readyRead, this, &Link::onReadyRead);
    // One fault can raise several of these signals, such as errorOccurred and then disconnected;
    // fail() acts on the first only.
    connect(socket, &QSslSocket::disconnected, this,
            [this] { fail(QStringLiteral("disconnected")); });
    connect(socket, &QSslSocket::errorOccurred, this, [this] { fail(socket->errorString()); });
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& error : errors)
            texts.append(error.errorString());
        fail(QStringLiteral("TLS: %1").arg(texts.join(QStringLiteral("; "))));
    });
    connect(&connectTimer, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("timed out connecting")); });
}

Link::~Link() = default;

void Link::dial() {
    // Started before connecting, so a single limit covers the name lookup, the TCP and TLS set-up
    // and the grid handshake. onWelcome() or fail() stops it.
    connectTimer.start(run->options.connectTimeoutMs);
    if (run->options.tls) {
        socket->setSslConfiguration(*run->options.tls);
        socket->connectToHostEncrypted(endpoint.host, endpoint.port);
    } else {
        socket->connectToHost(endpoint.host, endpoint.port);
    }
}

void Link::onReadyRead() {
    if (failed || run->finished) {
        socket->readAll();
        return;
    }
    // When the run declines, the bytes stay unread, and nextFrameLength() can still look at them.
    if (!run->mayTakeIn(*this))
        return;
    // Every message of the read is decoded before the first is handled, so a malformed one ends
    // the link with none of them handled. A result's sums stay in the received bytes until they
    // are added to the run's total.
    QList<ReceivedMessage> messages;
    const Status read = reader.readEach(*socket, [&](QByteArrayView payload) -> Status {
        Outcome<ReceivedMessage> message = receiveMessage(payload, run->inputs, reader.buffer);
        // Qualified because a plain fail here would name Link::fail, which returns no Status.
        if (!message)
            return kivo::fail(message);
        messages.append(*std::move(message));
        return {};
    });
    if (!read)
        return fail(read.error);
    // Any read without an error counts as a sign of life, so a heartbeat needs no handling of its
    // own in handleMessage().
    lastHeard.start();
    for (ReceivedMessage& message : messages) {
        // Handling one message can fail the link or finish the run; the messages decoded after it
        // are then dropped.
        if (failed || run->finished)
            return;
        handleMessage(message);
    }
    run->tookIn(*this);
}

qint64 Link::nextFrameLength() const {
    // The header may be split between the reader's buffer and the socket: with 3 of its bytes
    // buffered, only the remaining ones are looked up. They are peeked, not read, so the reader
    // still receives them in order.
    QByteArray header = reader.buffer.first(std::min(reader.buffer.size(), frameHeaderSize));
    if (header.size() < frameHeaderSize)
        header += socket->peek(frameHeaderSize - header.size());
    if (header.size() < frameHeaderSize)
        return -1;
    // Header bytes 00 01 00 00 give 65536. The length is unsigned, so it can't collide with the -1
    // returned above.
    return qFromBigEndian<quint32>(header.constData());
}

void Link::handleMessage(ReceivedMessage& received) {
    const QCborMap& message = received.message;
    const QString type = messageType(message);
    if (type == QLatin1String("error"))
        return fail(cborText(message.value(QLatin1String("message"))));
    // The nonces double as the handshake's state. A hello counts only while workerNonce is empty,
    // so a second one breaks the handshake, and a welcome counts only after onHello() has set
    // ownNonce.
    if (!authenticated) {
        if (type == QLatin1String("hello") && workerNonce.isEmpty())
            return onHello(message);
        if (type == QLatin1String("welcome") && !ownNonce.isEmpty())
            return onWelcome(message);
        return fail(QStringLiteral("broke the handshake"));
    }
    if (type == QLatin1String("missing"))
        onMissing(message);
    else if (type == QLatin1String("ready"))
        onReady(message);
    else if (type == QLatin1String("progress"))
        onProgress(message);
    else if (type == QLatin1String("result"))
        onResult(received);
    else if (type != QLatin1String("heartbeat"))
        fail(QStringLiteral("sent an unexpected \"%1\"").arg(type));
}

void Link::onHello(const QCborMap& message) {
    const qint64 protocol = cborInteger(message.value(QLatin1String("protocol")));
    if (protocol != gridProtocolVersion) {
        return fail(QStringLiteral("speaks grid protocol %1; this Kivo speaks %2")
                        .arg(protocol)
                        .arg(gridProtocolVersion));
    }
    workerNonce = cborBytes(message.value(QLatin1String("nonce")));
    if (workerNonce.size() != nonceSize)
        return fail(QStringLiteral("sent an invalid handshake"));
    status.worker = cborText(message.value(QLatin1String("worker")));
    status.cores = static_cast<int>(cborInteger(message.value(QLatin1String("cores"))));
    parquet = cborIsTrue(message.value(QLatin1String("parquet")));
    status.state = QStringLiteral("Authenticating");
    const QCborValue role = message.value(QLatin1String("role"));
    // A hello that names no role is taken as a worker's.
    const QString roleText = role.isString() ? role.toString() : QStringLiteral("worker");
    if (roleText != helloRole(ConnectionEnd::WorkerSession))
        return fail(QStringLiteral("is a %1, not a worker").arg(roleText));
    checkBuild(message);
    // The auth message and the later check of the welcome must use the same two nonces, so neither
    // may change in between.
    ownNonce = randomNonce();
    send(authMessage(run->options.token, ConnectionEnd::StudioLink, workerNonce, ownNonce));
    run->reportMachines();
}

// Results of another build may differ from this studio's in the last bit, so the machine is
// named in the log and in its status.
void Link::checkBuild(const QCborMap& hello) {
    const QString version = cborText(hello.value(QLatin1String("kivoVersion")));
    const QString commit = cborText(hello.value(QLatin1String("kivoCommit")));
    if (version == build::version() && commit == build::gitCommit())
        return;
    buildNote = QStringLiteral("other build: Kivo %1 (%2)").arg(version, commit.left(7));
    // Setting the same activity again rebuilds status.detail, now with the note.
    setDetail(activity);
    qCWarning(logGrid).noquote()
        << QStringLiteral("Grid machine %1 (%2) runs Kivo %3 (commit %4), this studio Kivo %5 "
                          "(commit %6); its results may differ from a local run's.")
               .arg(status.machine, status.worker, version, commit, build::version(),
                    build::gitCommit());
}

void Link::onWelcome(const QCborMap& message) {
    if (!verifyWelcome(run->options.token, ConnectionEnd::StudioLink, workerNonce, ownNonce,
                       message))
        return fail(QStringLiteral("could not prove it knows KIVO_GRID_TOKEN"));
    authenticated = true;
    connectTimer.stop();
    // The limit for job traffic applies only from here on; until the worker is verified, the
    // reader keeps the limit it started with.
    reader.maxFrame = workerLinkFrameLimit;
    status.state = QStringLiteral("Sending inputs");
    send(run->jobMessage(parquet));
    lastProgress.start();
    run->reportMachines();
}

void Link::onMissing(const QCborMap& message) {
    // A worker asks for each content of its job once. Serving more would have the studio read and
    // queue one file again and again; only this worker misbehaves, so only its link fails. The
    // hashes are counted before any is read.
    if (cborArray(message.value(QLatin1String("sha256"))).size() > run->bundle.size())
        return fail(QStringLiteral("asked for more content than this job holds"));
    const QStringList hashes = MissingMessage::read(message).hashes;
    for (const QString& hash : hashes) {
        if (served.contains(hash))
            return fail(QStringLiteral("asked for the same content twice"));
        const auto entry =
            std::find_if(run->bundle.cbegin(), run->bundle.cend(),
                         [&hash](const BundleFile& file) { return file.sha256 == hash; });
        // Only this worker misbehaves: the others can still finish the run.
        if (entry == run->bundle.cend())
            return fail(QStringLiteral("asked for content that is not part of this job"));
        const Outcome<QByteArray> bytes =
            io::readFile(QDir(run->inputs.root).filePath(entry->path), requestedInputLimit);
        // A file that the studio cannot read, or whose content no longer matches its hash below,
        // fails the run and not just the link: every other worker would be served from the same
        // file.
        if (!bytes)
            return run->fail(failureText(bytes.error));
        if (sha256Hex(*bytes) != hash) {
            return run->fail(QStringLiteral("%1 changed after the run started. Start the run "
                                            "again.")
                                 .arg(entry->path));
        }
        served.insert(hash);
        send(BlobMessage{hash, *bytes}.toCbor());
    }
    status.state = QStringLiteral("Preparing");
    lastProgress.start();
    run->reportMachines();
}

void Link::onReady(const QCborMap& message) {
    // Tasks are ranges of pair numbers. If the worker counted other pairs than the studio, the
    // same range could stand for different work on each side.
    if (ReadyMessage::read(message).pairs != run->totalPairs)
        return fail(QStringLiteral("resolved a different number of model points × scenarios"));
    ready = true;
    run->dispatch(*this);
}

void Link::fail(const QString& message) {
    if (failed || run->finished)
        return;
    // Set before abort(), which can emit disconnected at once and so re-enter this method; the
    // guard above then returns. The run is told last, when the link is already out of use.
    failed = true;
    connectTimer.stop();
    socket->abort();
    run->linkFailed(*this, message);
}

// The bare text is kept in activity, which the run's progress label shows without the build note.
// With a note, "Step 2" becomes "Step 2 · other build: ..."; an empty detail shows the note alone.
void Link::setDetail(const QString& detail) {
    activity = detail;
    if (buildNote.isEmpty())
        status.detail = detail;
    else
        status.detail = detail.isEmpty() ? buildNote : detail + QStringLiteral(" · ") + buildNote;
}

void Link::send(const QCborMap& message) {
    // The write is buffered and does not wait for the worker; a connection that breaks later is
    // reported through the signals connected in the constructor.
    socket->write(encodeFrame(message));
}

} // namespace kivo::grid
