#pragma once

#include "grid/wire/endpoint.h"

#include <QCborMap>
#include <QList>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace kivo::grid::test {

// A plaintext relay on 127.0.0.1 between the studio and one worker: every connection to it is
// passed on to the worker message by message, so that a test can change, add or drop what the
// worker says, as a misbehaving worker would. Runs on the thread of its event loop.
class TamperingRelay : public QTcpServer {
public:
    explicit TamperingRelay(const Endpoint& worker);

    Endpoint endpoint() const;

    // Each message from the worker; the studio receives the returned messages instead. Unset:
    // every message passes unchanged.
    std::function<QList<QCborMap>(const QCborMap&)> fromWorker;
    // Sees each message from the studio before it is passed on.
    std::function<void(const QCborMap&)> fromStudio;

    // Sends a message to the studio on the newest connection, as if the worker had sent it.
    void sendToStudio(const QCborMap& message);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Endpoint m_worker;
    QTcpSocket* m_newestStudio = nullptr;
};

} // namespace kivo::grid::test
