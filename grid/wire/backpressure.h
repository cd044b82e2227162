#pragma once

// Backpressure of an answering session. While the output a connection has not yet sent is above
// a bound, the session takes no further message and its socket stops reading from the network,
// so a peer that keeps asking but never reads the answers fills its own buffers and not the
// daemon's memory; reading resumes once the output has drained. Lives on the thread of the
// socket's event loop.

#include <QtGlobal>

#include <functional>

class QObject;
class QSslSocket;

namespace kivo::grid {

// Unsent output, in bytes, above which a session stops taking messages. One message's answer may
// still take a session past it: the bound decides only whether the next message is taken.
inline constexpr qint64 sessionOutputBound = 1048576;

class Backpressure {
public:
    // Watches the output of `socket`. Once a held connection's output has drained, `resume` is
    // called from the event loop to take the messages left waiting; never after `context` (the
    // session, which owns the socket) is gone.
    Backpressure(QSslSocket* socket, QObject* context, std::function<void()> resume);

    Backpressure(const Backpressure&) = delete;
    Backpressure& operator=(const Backpressure&) = delete;

    // Whether the session may take another message now: false while the unsent output is above
    // the bound, and the socket then reads no more from the network until it has drained.
    bool admits();

private:
    qint64 unsent() const;
    // Held, with the output back within the bound.
    bool drained() const;
    void onWritten();

    QSslSocket* m_socket; // not owned
    QObject* m_context;   // not owned
    std::function<void()> m_resume;
    bool m_holding = false;
};

} // namespace kivo::grid
