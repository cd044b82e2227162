#pragma once

#include "grid/wire/connection_end.h"
#include "grid/wire/frame.h"

#include <QCborMap>
#include <QObject>
#include <QSslSocket>

#include <optional>

namespace kivo::grid::test {

// The handshake of one answering end over a socket, as a worker or registry session runs it:
// "hello" once connected (or once encrypted), then every message an authentication attempt
// until one is accepted; a refusal sends "error" and closes.
class AnsweringEnd : public QObject {
public:
    AnsweringEnd(QSslSocket* socket, ConnectionEnd kind, QByteArray token, bool tls);

    QSslSocket* socket;
    ConnectionEnd kind;
    QByteArray token;
    FrameReader reader;
    QByteArray nonce;
    bool authenticated = false;
    std::optional<ConnectionEnd> dialler; // the kind of end that proved itself
    QString failure;
    QList<QCborMap> received; // messages after authentication

private:
    void sendHello();
    void onReadyRead();
    void refuse(const QString& reason);
};

// The handshake of one dialling end over a socket: answers the first "hello" whose role it
// expects with "auth", then verifies the "welcome". Once authenticated it keeps every message
// it receives; an "error" also gives its reason as the failure.
class DiallingEnd : public QObject {
public:
    DiallingEnd(QSslSocket* socket, ConnectionEnd kind, QByteArray token);

    QSslSocket* socket;
    ConnectionEnd kind;
    QByteArray token;
    FrameReader reader;
    QByteArray answeringNonce;
    QByteArray ownNonce;
    bool authenticated = false;
    QString failure;
    QCborMap sentAuth;
    QCborMap hello;
    QList<QCborMap> received; // messages after authentication, errors included

private:
    void onReadyRead();
};

} // namespace kivo::grid::test
