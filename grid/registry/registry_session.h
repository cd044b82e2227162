#pragma once

#include "grid/wire/backpressure.h"
#include "grid/wire/connection_end.h"
#include "grid/wire/frame.h"
#include "grid/wire/memory_budget.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <optional>

class QSslSocket;

namespace kivo::grid {

class GridRegistryServer;

// One connection to a registry: the registry's side of the handshake, then registrations
// (from a worker's registration client only), "list" and "heartbeat". A connection that has not
// authenticated within the server's deadline, or that sends anything else, is refused with an
// "error" and closed. While its answers wait to be read beyond a bound, it takes no message; what
// it holds is charged to the registry's budget, which may drop it. The session owns its socket, is
// a child of the server and deletes itself once the connection has ended, after dropping the
// entries it registered.
class RegistrySession : public QObject {
public:
    RegistrySession(GridRegistryServer* server, QSslSocket* socket);

private:
    void sendHello();
    void onReadyRead();
    void handle(const QCborMap& message);
    void fail(const QString& message);
    void write(const QCborMap& message);
    void drop(const QString& reason);
    void log(const QString& text);

    GridRegistryServer* m_server; // not owned: the parent
    QSslSocket* m_socket;         // owned as a child
    FrameReader m_reader;
    Backpressure m_backpressure{m_socket, this, [this] { onReadyRead(); }};
    MemoryBudget::Account m_account;
    QByteArray m_ownNonce;
    std::optional<ConnectionEnd> m_dialler; // set once the peer's "auth" was accepted
    QTimer m_deadline;
};

} // namespace kivo::grid
