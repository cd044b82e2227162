#pragma once

// How a daemon's server takes connections within its limit. While the limit is reached and every
// connection has authenticated, the server stops accepting (the peers wait in the system's queue)
// and starts again once one closes; while some have not authenticated, the oldest of them gives
// way to each newcomer once it has had a second to authenticate. What is turned away is logged at
// most once a second, with a count, and what is counted within a second after a line is written
// once that second is over. A failing accept (no descriptor left) pauses accepting for a
// second instead of being retried at once. Lives on the thread of the server's event loop, as a
// member of the server.

#include "grid/wire/memory_budget.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QSslSocket;
class QTcpServer;

namespace kivo::grid {

class ConnectionAdmission : public QObject {
public:
    // `log` writes one line about the peer (its address) with the text.
    ConnectionAdmission(QTcpServer* server, std::shared_ptr<MemoryBudget> budget,
                        std::function<void(const QString& peer, const QString& text)> log);
    ~ConnectionAdmission() override;

    // Whether the accepted `socket` may be taken, making room for it first; one that may not is
    // aborted.
    bool admit(QSslSocket& socket);

private:
    // Pauses or resumes the server, and looks again once it might take a connection.
    void setAccepting(bool admits);
    void count(const QString& peer, int& counter);
    // Writes the counts gathered since the last line.
    void writeLine();

    QTcpServer* m_server; // not owned: the server this is a member of
    std::shared_ptr<MemoryBudget> m_budget;
    std::function<void(const QString&, const QString&)> m_log;
    QTimer m_recheck;          // when the server may take connections again
    QTimer m_nextLine;         // when the counts gathered after a line are written
    QElapsedTimer m_sinceLine; // since the last line about connections turned away
    QString m_lastPeer;        // the latest peer counted
    int m_gaveWay = 0;         // unauthenticated connections ended to make room, not yet logged
    int m_refused = 0;         // connections refused, not yet logged
};

} // namespace kivo::grid
