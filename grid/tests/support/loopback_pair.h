#pragma once

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>

namespace kivo::grid::test {

// Runs the event loop until `done` holds or `timeoutMs` passed; returns whether it holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// A loopback listener that adopts each connection into a QSslSocket, as a grid daemon does,
// starting server-side TLS when it has a configuration.
class AdoptingServer : public QTcpServer {
public:
    explicit AdoptingServer(std::optional<QSslConfiguration> tls = std::nullopt);

    // The adopted sockets, oldest first; the server owns them.
    QList<QSslSocket*> adopted;
    std::function<void(QSslSocket*)> onAdopted;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::optional<QSslConfiguration> tls;
};

// One dialling socket connected to a fresh AdoptingServer on 127.0.0.1: plain TCP, or TLS with
// the client configuration when `clientTls` is given.
struct LoopbackPair {
    std::unique_ptr<AdoptingServer> server;
    std::unique_ptr<QSslSocket> dialling;

    QSslSocket* answering() const { return server->adopted.value(0); }

    static LoopbackPair open(std::optional<QSslConfiguration> serverTls = std::nullopt,
                             std::optional<QSslConfiguration> clientTls = std::nullopt);
};

} // namespace kivo::grid::test
