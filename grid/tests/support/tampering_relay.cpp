#include "grid/tests/support/tampering_relay.h"

#include "grid/wire/frame.h"

#include <QTcpSocket>

#include <memory>

namespace kivo::grid::test {

namespace {

// Passes the messages that arrive on `from` to `to`, through `change` when it is set.
void pump(QTcpSocket* from, QTcpSocket* to, const std::shared_ptr<FrameReader>& reader,
          const std::function<QList<QCborMap>(const QCborMap&)>& change) {
    const Outcome<QList<QCborMap>> messages = reader->read(*from);
    if (!messages) {
        from->abort();
        to->abort();
        return;
    }
    for (const QCborMap& message : *messages) {
        for (const QCborMap& passed : change ? change(message) : QList<QCborMap>{message})
            to->write(encodeFrame(passed));
    }
}

} // namespace

TamperingRelay::TamperingRelay(const Endpoint& worker) : m_worker(worker) {
    listen(QHostAddress::LocalHost, 0);
}

Endpoint TamperingRelay::endpoint() const {
    return {QStringLiteral("127.0.0.1"), serverPort()};
}

void TamperingRelay::sendToStudio(const QCborMap& message) {
    if (m_newestStudio)
        m_newestStudio->write(encodeFrame(message));
}

void TamperingRelay::incomingConnection(qintptr descriptor) {
    auto* studio = new QTcpSocket(this);
    studio->setSocketDescriptor(descriptor);
    auto* worker = new QTcpSocket(this);
    m_newestStudio = studio;
    const auto studioReader = std::make_shared<FrameReader>();
    const auto workerReader = std::make_shared<FrameReader>();
    // The relay checks no token; it passes frames of any size the studio may accept.
    studioReader->maxFrame = workerLinkFrameLimit;
    workerReader->maxFrame = workerLinkFrameLimit;
    connect(studio, &QTcpSocket::readyRead, this, [this, studio, worker, studioReader] {
        pump(studio, worker, studioReader, [this](const QCborMap& message) {
            if (fromStudio)
                fromStudio(message);
            return QList<QCborMap>{message};
        });
    });
    connect(worker, &QTcpSocket::readyRead, this, [this, studio, worker, workerReader] {
        pump(worker, studio, workerReader, fromWorker);
    });
    // Either side's end ends the other, after what is pending was written.
    connect(studio, &QTcpSocket::disconnected, worker, &QTcpSocket::disconnectFromHost);
    connect(worker, &QTcpSocket::disconnected, studio, &QTcpSocket::disconnectFromHost);
    worker->connectToHost(m_worker.host, m_worker.port);
}

} // namespace kivo::grid::test
