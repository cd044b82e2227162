#pragma once

// The memory that all connections of one daemon may hold between them, and how many connections it
// keeps. Backpressure bounds each connection on its own; this bounds their sum, so that many peers
// that each stay within their own bounds cannot together exhaust the daemon. A connection is
// charged through an account of its own for what it holds: the output it has not sent yet, what it
// has received and not yet handled (a frame still arriving, frames waiting behind backpressure) and
// what its session keeps of earlier messages. The largest holder may hold anything its frames
// allow, so that one large job, blob or result always passes; whenever the others together hold
// more than the budget, the newest of them that holds more than an even share of it is dropped,
// until they are back within it or none is left to drop. Honest work is not the budget's to judge:
// what a session holds for work that the memory check let through against the machine's memory (a
// prepared study, its result on the way) is counted apart, in what every other session's check
// sees beside it, and a connection that holds such work is never dropped to make room. Lives on the
// thread of the daemon's event loop.

#include "core/outcome.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QSslSocket;

namespace kivo::grid {

class FrameReader;

class MemoryBudget {
public:
    class Account;

    // `limit` in bytes; at most `maxConnections` accounts are open at once.
    MemoryBudget(qint64 limit, int maxConnections);

    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    int maxConnections() const { return m_maxConnections; }

    // Whether one more connection may be taken; false once `maxConnections` are open. A dropped
    // connection no longer counts: its socket is closed.
    bool hasRoomForConnection() const;

    // Makes room for one more connection by dropping the oldest that has not authenticated
    // within giveWayAfterMs, when there is one: a peer that never proves the token must not keep
    // out one that will, and one that will has that long to do it. Whether there is room now.
    bool makeRoom();

    // Whether a new connection can be taken, with or without making room.
    bool admits() const;

    // Milliseconds until a connection that has not authenticated may be made to give way; -1
    // when none is waiting to.
    qint64 msUntilGiveWay() const;

    // How long a new connection has to authenticate before it may be made to give way.
    static constexpr qint64 giveWayAfterMs = 1000;

    // Called with admits() whenever it may have changed: a connection opened, authenticated or
    // closed. Empty: nobody is told.
    void setAdmissionChanged(std::function<void(bool)> changed);

private:
    void charge(Account& account, qint64 bytes);
    void close(Account& account);
    void tellAdmission() const;
    // The oldest open connection that has not authenticated; null when there is none.
    Account* oldestUnauthenticated() const;
    // That connection once it may give way; null before, or when there is none.
    Account* oldestToGiveWay() const;

    qint64 m_limit;
    int m_maxConnections;
    qint64 m_total = 0;
    qint64 m_judgedTotal = 0;         // held for judged work, apart from m_total
    std::vector<Account*> m_accounts; // open accounts, oldest first
    std::function<void(bool)> m_admissionChanged;
};

// The charge of one connection. Opened by its session when the connection is taken and closed
// when the session goes.
class MemoryBudget::Account {
public:
    // Charges what `socket` has not sent or not handed to `reader` and the room `reader` holds. The
    // account shares the budget: a server's sessions are deleted after its own members.
    // `drop` ends the connection at once, discarding its output, and lets go of what the session
    // keeps, with the text to log (empty when the server logs it); it is called at most once, and
    // the account takes no charge after it. The reader's buffer goes with it, once a read under way
    // is over. Output that drains lowers the charge from the event loop, never after `context` (the
    // session) is gone.
    Account(std::shared_ptr<MemoryBudget> budget, QSslSocket* socket, FrameReader* reader,
            QObject* context, std::function<void(const QString&)> drop);
    ~Account();

    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // Runs `read`, which hands what the socket has to the reader, and charges the holdings after.
    Status read(const std::function<Status()>& read);

    // Charges the connection's holdings as they are now: call after writing.
    void refresh();

    // What the session keeps of earlier messages, in bytes, charged from now on.
    void setRetained(qint64 bytes);

    // Output the session holds back until the socket drains, in bytes: charged as output is.
    void setHeldBack(qint64 bytes);

    // What the session holds for work that the memory check judged against the machine's memory,
    // in bytes: counted in what the others hold beside it but never charged to the budget; while
    // it holds any, the connection is never dropped to make room.
    void setJudged(qint64 bytes);

    // What the daemon's other connections hold, as last charged, judged work included.
    qint64 heldBeside() const;

    // The peer has proven the token: the connection no longer gives way to newer ones.
    void setAuthenticated();

private:
    friend class MemoryBudget;

    void drop(const QString& reason);

    std::shared_ptr<MemoryBudget> m_budget;
    QSslSocket* m_socket;  // not owned
    FrameReader* m_reader; // not owned
    std::function<void(const QString&)> m_drop;
    QMetaObject::Connection m_written;
    QMetaObject::Connection m_encryptedWritten;
    qint64 m_retained = 0;
    qint64 m_heldBack = 0;
    qint64 m_judged = 0;
    qint64 m_charge = 0;
    bool m_dropped = false;
    bool m_reading = false;
    bool m_authenticated = false;
    QElapsedTimer m_opened;
};

} // namespace kivo::grid
