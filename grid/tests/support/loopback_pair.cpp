/*
 * Provides connected sockets within one process and a wait that keeps them moving. Both ends live
 * on the calling thread, so connecting, TLS and data transfer advance only while events are
 * processed, for example inside waitUntil.
 */
#include "grid/tests/support/loopback_pair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace kivo::grid::test {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The condition is tested before the clock, so one that already holds succeeds even with a
        // timeout of zero.
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the sleep keeps the loop from
        // spinning.
        QThread::msleep(1);
    }
    return true;
}

AdoptingServer::AdoptingServer(std::optional<QSslConfiguration> tls) : tls(std::move(tls)) {}

void AdoptingServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    adopted.append(socket);
    // Runs before encryption starts, so a handler can connect to the encrypted signal in time.
    if (onAdopted)
        onAdopted(socket);
    if (tls) {
        socket->setSslConfiguration(*tls);
        socket->startServerEncryption();
    }
}

LoopbackPair LoopbackPair::open(std::optional<QSslConfiguration> serverTls,
                                std::optional<QSslConfiguration> clientTls) {
    LoopbackPair pair;
    pair.server = std::make_unique<AdoptingServer>(std::move(serverTls));
    // Port 0 lets the system pick a free port, which serverPort() then reports.
    pair.server->listen(QHostAddress::LocalHost, 0);
    pair.dialling = std::make_unique<QSslSocket>();
    if (clientTls) {
        pair.dialling->setSslConfiguration(*clientTls);
        pair.dialling->connectToHostEncrypted(QStringLiteral("127.0.0.1"),
                                              pair.server->serverPort());
    } else {
        pair.dialling->connectToHost(QHostAddress::LocalHost, pair.server->serverPort());
    }
    // Returned while still connecting: answering() is null until the event loop has delivered the
    // connection.
    return pair;
}

} // namespace kivo::grid::test
