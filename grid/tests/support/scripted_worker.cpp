/*
 * Imitates a worker on a loopback port, with optional scripts replacing what it says at each
 * stage. A new connection resets the handshake state and triggers the greeting; the studio's
 * messages are then tried as an auth until one is accepted, and later ones are recorded and handed
 * to the answer script. Everything goes out through the current socket, so scripts should be set
 * before the studio connects.
 */
#include "grid/tests/support/scripted_worker.h"

#include "analysis/adequacy_study.h"
#include "core/build_info.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/handshake.h"
#include "grid/wire/job_messages.h"
#include "grid/wire/partial_codec.h"
#include "grid/wire/task_messages.h"

#include <QTcpSocket>
#include <QTimer>

namespace kivo::grid::test {

ScriptedWorker::ScriptedWorker(QByteArray token) : m_token(std::move(token)) {
    listen(QHostAddress::LocalHost, 0);
}

Endpoint ScriptedWorker::endpoint() const {
    return {QStringLiteral("127.0.0.1"), serverPort()};
}

void ScriptedWorker::send(const QCborMap& message) {
    sendBytes(encodeFrame(message));
}

void ScriptedWorker::sendBytes(const QByteArray& bytes) {
    // Without a connection the bytes are dropped, not queued.
    if (m_socket)
        m_socket->write(bytes);
}

void ScriptedWorker::repeat(const QCborMap& message, int intervalMs) {
    send(message);
    // A child of the connection: it stops when the connection goes.
    auto* timer = new QTimer(m_socket);
    QObject::connect(timer, &QTimer::timeout, this, [this, message] { send(message); });
    timer->start(intervalMs);
}

void ScriptedWorker::incomingConnection(qintptr descriptor) {
    // The newest connection replaces the old one, whose deletion waits for the event loop and
    // takes its repeat timers along.
    if (m_socket)
        m_socket->deleteLater();
    m_socket = new QTcpSocket(this);
    m_socket->setSocketDescriptor(descriptor);
    // A fresh reader discards any partial frame from the previous connection and returns to the
    // initial frame limit.
    m_reader = FrameReader();
    m_nonce = randomNonce();
    m_authenticated = false;
    connect(m_socket, &QTcpSocket::readyRead, this, &ScriptedWorker::onReadyRead);
    // Of this very build, so that the studio takes it for one of its own workers.
    QCborMap hello =
        helloMessage(ConnectionEnd::WorkerSession, QStringLiteral("scripted"), 2, m_nonce);
    hello.insert(QLatin1String("kivoVersion"), build::version());
    hello.insert(QLatin1String("kivoCommit"), build::gitCommit());
    hello.insert(QLatin1String("parquet"), false);
    // A script may return several messages or an empty list, which leaves the studio without a
    // hello.
    for (const QCborMap& message : greeting ? greeting(hello) : QList<QCborMap>{hello})
        send(message);
}

void ScriptedWorker::onReadyRead() {
    QTcpSocket* socket = m_socket;
    const Outcome<QList<QCborMap>> messages = m_reader.read(*socket);
    // Unreadable framing ends the connection at once, with no error message to the studio.
    if (!messages)
        return socket->abort();
    for (const QCborMap& message : *messages) {
        if (m_authenticated) {
            // Recorded before the script runs, so the script can already find the current message
            // in received.
            received.append(message);
            if (answer) {
                for (const QCborMap& reply : answer(message))
                    send(reply);
            }
            continue;
        }
        const auto accepted = acceptAuth(m_token, ConnectionEnd::WorkerSession, m_nonce, message);
        if (!accepted) {
            send(errorMessage(accepted.error));
            // Returning here also drops any further messages of this batch; the error written just
            // before is still sent ahead of the close.
            return socket->disconnectFromHost();
        }
        m_authenticated = true;
        // Switched before the welcome goes out, so the studio's next frames are read under the
        // worker link's limit.
        m_reader.maxFrame = workerLinkFrameLimit;
        for (const QCborMap& reply :
             welcoming ? welcoming(accepted->welcome) : QList<QCborMap>{accepted->welcome})
            send(reply);
    }
}

// The script keeps a reference to inputs, so they must outlive every use of it.
ScriptedWorker::Script computing(const analysis::StudyInputs& inputs) {
    return [&inputs](const QCborMap& message) {
        const QString type = messageType(message);
        if (type == QLatin1String("job")) {
            return QList<QCborMap>{ReadyMessage{cborText(message.value(QLatin1String("job"))),
                                                analysis::AdequacyStudy::pairCount(inputs)}
                                       .toCbor()};
        }
        // Messages other than job and task get no reply.
        if (type != QLatin1String("task"))
            return QList<QCborMap>();
        const TaskMessage task = *TaskMessage::read(message, 1LL << 40);
        // Computed synchronously inside the read handler, so this thread's event loop stands still
        // until the range from first to end is done.
        const analysis::StudyPartial partial =
            analysis::AdequacyStudy::executeRange(inputs, task.first, task.end, {});
        return QList<QCborMap>{ResultMessage{task.task, false, partialToCbor(partial)}.toCbor()};
    };
}

} // namespace kivo::grid::test
