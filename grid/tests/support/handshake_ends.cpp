/*
 * Plays both sides of the token handshake on sockets driven by the event loop. The answering end
 * sends a hello with its nonce, the dialling end replies with an auth made from that nonce and its
 * own, and the answering end returns a welcome that the dialling end verifies. Each side then
 * stores further messages in received. A handshake that breaks off leaves its reason in failure.
 */
#include "grid/tests/support/handshake_ends.h"

#include "grid/wire/cbor_fields.h"
#include "grid/wire/handshake.h"

#include <QTimer>

namespace kivo::grid::test {

AnsweringEnd::AnsweringEnd(QSslSocket* socket, ConnectionEnd kind, QByteArray token, bool tls)
    : socket(socket), kind(kind), token(std::move(token)) {
    connect(socket, &QSslSocket::readyRead, this, &AnsweringEnd::onReadyRead);
    // Over TLS the hello waits for encryption to be established; over plain TCP the zero timer
    // delays it until control is back in the event loop, after the constructor has finished.
    if (tls)
        connect(socket, &QSslSocket::encrypted, this, &AnsweringEnd::sendHello);
    else
        QTimer::singleShot(0, this, &AnsweringEnd::sendHello);
}

void AnsweringEnd::sendHello() {
    nonce = randomNonce();
    socket->write(encodeFrame(helloMessage(kind, QStringLiteral("test-end"), 2, nonce)));
}

// The error frame is written before disconnectFromHost, which sends pending data before closing.
void AnsweringEnd::refuse(const QString& reason) {
    failure = reason;
    socket->write(encodeFrame(errorMessage(reason)));
    socket->disconnectFromHost();
}

void AnsweringEnd::onReadyRead() {
    const auto messages = reader.read(*socket);
    if (!messages)
        return refuse(messages.error);
    for (const QCborMap& message : *messages) {
        // One read can deliver several frames, so a message arriving right behind the auth is
        // recorded here in the same loop.
        if (authenticated) {
            received.append(message);
            continue;
        }
        const auto accepted = acceptAuth(token, kind, nonce, message);
        if (!accepted)
            return refuse(accepted.error);
        authenticated = true;
        dialler = accepted->dialling;
        // The worker link's frame limit applies only once the peer has proved itself; until then
        // the reader keeps its initial one.
        reader.maxFrame = workerLinkFrameLimit;
        socket->write(encodeFrame(accepted->welcome));
    }
}

DiallingEnd::DiallingEnd(QSslSocket* socket, ConnectionEnd kind, QByteArray token)
    : socket(socket), kind(kind), token(std::move(token)) {
    connect(socket, &QSslSocket::readyRead, this, &DiallingEnd::onReadyRead);
}

void DiallingEnd::onReadyRead() {
    const auto messages = reader.read(*socket);
    if (!messages) {
        failure = messages.error;
        return socket->abort();
    }
    for (const QCborMap& message : *messages) {
        const QString type = messageType(message);
        // Stored before the branches below, so the reason is kept whether the error comes during
        // the handshake or after it.
        if (type == QLatin1String("error"))
            failure = cborText(message.value(QLatin1String("message")));
        if (authenticated) {
            received.append(message);
        } else if (type == QLatin1String("error")) {
            // A hello after the first, or a welcome before any auth was sent, matches no branch
            // and is ignored.
            return socket->abort();
        } else if (type == QLatin1String("hello") && answeringNonce.isEmpty()) {
            // The role is checked before answering, so an end of the wrong kind never receives an
            // auth.
            if (cborText(message.value(QLatin1String("role"))) !=
                helloRole(expectedAnswerer(kind))) {
                failure = QStringLiteral("wrong role");
                return socket->abort();
            }
            hello = message;
            answeringNonce = cborBytes(message.value(QLatin1String("nonce")));
            ownNonce = randomNonce();
            sentAuth = authMessage(token, kind, answeringNonce, ownNonce);
            socket->write(encodeFrame(sentAuth));
        } else if (type == QLatin1String("welcome") && !ownNonce.isEmpty()) {
            // Verification needs both nonces, which ties the welcome to this exchange.
            authenticated = verifyWelcome(token, kind, answeringNonce, ownNonce, message);
            if (!authenticated) {
                failure = QStringLiteral("could not prove it knows KIVO_GRID_TOKEN");
                return socket->abort();
            }
            reader.maxFrame = workerLinkFrameLimit;
        }
    }
}

} // namespace kivo::grid::test
