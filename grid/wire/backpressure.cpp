#include "grid/wire/backpressure.h"

#include <QSslSocket>

namespace kivo::grid {

namespace {

// What a held socket may still take from the network; the rest waits in the kernel and, once
// that is full, at the peer.
constexpr qint64 kHeldReadBuffer = 65536;

} // namespace

Backpressure::Backpressure(QSslSocket* socket, QObject* context, std::function<void()> resume)
    : m_socket(socket), m_context(context), m_resume(std::move(resume)) {
    // Plaintext leaves through bytesWritten; with TLS the encrypted bytes wait in a buffer of
    // their own and leave through encryptedBytesWritten.
    QObject::connect(m_socket, &QSslSocket::bytesWritten, m_context, [this] { onWritten(); });
    QObject::connect(m_socket, &QSslSocket::encryptedBytesWritten, m_context,
                     [this] { onWritten(); });
}

bool Backpressure::admits() {
    if (!m_holding && unsent() > sessionOutputBound) {
        m_holding = true;
        m_socket->setReadBufferSize(kHeldReadBuffer);
    }
    return !m_holding;
}

qint64 Backpressure::unsent() const {
    return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
}

bool Backpressure::drained() const {
    return m_holding && unsent() <= sessionOutputBound;
}

void Backpressure::onWritten() {
    if (!drained())
        return;
    // Looked at again from the event loop, not from inside the socket's signal: TLS reports the
    // bytes it has encrypted before they reach the buffer that encryptedBytesToWrite counts, and
    // the session may write and fail on resuming.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            if (!drained())
                return;
            m_holding = false;
            m_socket->setReadBufferSize(0);
            m_resume();
        },
        Qt::QueuedConnection);
}

} // namespace kivo::grid
