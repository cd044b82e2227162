#include "grid/wire/connection_admission.h"

#include <QSslSocket>
#include <QTcpServer>

namespace kivo::grid {

namespace {

constexpr qint64 kLineIntervalMs = 1000;
constexpr int kAcceptPauseMs = 1000;
constexpr int kPendingRoom = 30; // QTcpServer's own

} // namespace

ConnectionAdmission::ConnectionAdmission(
    QTcpServer* server, std::shared_ptr<MemoryBudget> budget,
    std::function<void(const QString& peer, const QString& text)> log)
    : m_server(server), m_budget(std::move(budget)), m_log(std::move(log)) {
    m_budget->setAdmissionChanged([this](bool admits) { setAccepting(admits); });
    m_recheck.setSingleShot(true);
    connect(&m_recheck, &QTimer::timeout, this, [this] { setAccepting(m_budget->admits()); });
    m_nextLine.setSingleShot(true);
    connect(&m_nextLine, &QTimer::timeout, this, &ConnectionAdmission::writeLine);
    // The server has paused itself; accepting again at once would fail again at once.
    connect(m_server, &QTcpServer::acceptError, this, [this] {
        m_log(QStringLiteral("-"),
              QStringLiteral("Cannot accept a connection (%1); trying again in a second.")
                  .arg(m_server->errorString()));
        m_recheck.start(kAcceptPauseMs);
    });
}

ConnectionAdmission::~ConnectionAdmission() {
    // The sessions, and with them the accounts, outlive this member of their server.
    m_budget->setAdmissionChanged({});
}

void ConnectionAdmission::setAccepting(bool admits) {
    // A server that no longer listens has nothing to pause.
    if (!m_server->isListening())
        return;
    if (admits) {
        m_server->setMaxPendingConnections(kPendingRoom);
        m_server->resumeAccepting();
        return;
    }
    // No room left in the queue of pending connections, which this server never fills, also
    // stops the server taking the next connection in the pass that is under way.
    m_server->setMaxPendingConnections(0);
    m_server->pauseAccepting();
    // Once a connection that has not authenticated may give way, a newcomer may be taken again.
    if (const qint64 ms = m_budget->msUntilGiveWay(); ms >= 0)
        m_recheck.start(int(ms) + 1);
}

bool ConnectionAdmission::admit(QSslSocket& socket) {
    const bool hadRoom = m_budget->hasRoomForConnection();
    if (hadRoom || m_budget->makeRoom()) {
        if (!hadRoom)
            count(socket.peerAddress().toString(), m_gaveWay);
        return true;
    }
    count(socket.peerAddress().toString(), m_refused);
    socket.abort();
    return false;
}

void ConnectionAdmission::count(const QString& peer, int& counter) {
    ++counter;
    m_lastPeer = peer;
    if (!m_sinceLine.isValid() || m_sinceLine.elapsed() >= kLineIntervalMs)
        return writeLine();
    // A burst within the second is written once the second is over, even when nothing follows it.
    if (!m_nextLine.isActive())
        m_nextLine.start(int(kLineIntervalMs - m_sinceLine.elapsed()));
}

void ConnectionAdmission::writeLine() {
    m_nextLine.stop();
    m_log(m_lastPeer,
          QStringLiteral("At the limit of %1 connections: %2 not authenticated ended to make "
                         "room, %3 refused, since the last such line.")
              .arg(m_budget->maxConnections())
              .arg(m_gaveWay)
              .arg(m_refused));
    m_gaveWay = 0;
    m_refused = 0;
    m_sinceLine.start();
}

} // namespace kivo::grid
