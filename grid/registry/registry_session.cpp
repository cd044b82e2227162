#include "grid/registry/registry_session.h"

#include "grid/registry/grid_registry_server.h"
#include "grid/registry/registry_messages.h"
#include "grid/wire/allocation_guard.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/handshake.h"

#include <QSslSocket>

namespace kivo::grid {

namespace {

// A peer's text quoted in a refusal, logged and sent back, is cut to this many code units.
constexpr qsizetype kShownTextLimit = 100;

} // namespace

RegistrySession::RegistrySession(GridRegistryServer* server, QSslSocket* socket)
    : QObject(server), m_server(server), m_socket(socket),
      m_account(server->budget(), socket, &m_reader, this,
                [this](const QString& reason) { drop(reason); }) {
    m_socket->setParent(this);
    connect(m_socket, &QSslSocket::readyRead, this, &RegistrySession::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this, [this] {
        m_server->dropSession(this);
        deleteLater();
    });
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            emit m_server->logMessage(QStringLiteral("registry TLS: %1").arg(error.errorString()));
    });
    if (m_server->options().tls)
        connect(m_socket, &QSslSocket::encrypted, this, &RegistrySession::sendHello);
    else
        QTimer::singleShot(0, this, &RegistrySession::sendHello);

    // An idle connection that never authenticates would hold a descriptor for ever.
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { fail(missedHandshakeText(m_server->options().handshakeDeadlineMs)); });
    m_deadline.start(m_server->options().handshakeDeadlineMs);
}

void RegistrySession::sendHello() {
    m_ownNonce = randomNonce();
    write(helloMessage(ConnectionEnd::RegistrySession, QString(), 0, m_ownNonce));
}

void RegistrySession::onReadyRead() {
    // Nothing more is handled after a failure, nor while the answers wait to be read.
    Status read;
    const bool withinMemory = runsWithinMemory([this, &read] {
        read = m_account.read([this] {
            return m_reader.readMessages(
                *m_socket,
                [this] {
                    return m_socket->state() == QAbstractSocket::ConnectedState &&
                           m_backpressure.admits();
                },
                [this](const QCborMap& message) { handle(message); });
        });
    });
    if (!withinMemory) {
        m_reader.buffer = QByteArray();
        return fail(QStringLiteral("The registry ran out of memory for this connection."));
    }
    if (!read)
        fail(read.error);
}

void RegistrySession::handle(const QCborMap& message) {
    if (!m_dialler) {
        const Outcome<AcceptedAuth> accepted = acceptAuth(
            m_server->options().token, ConnectionEnd::RegistrySession, m_ownNonce, message);
        if (!accepted)
            return fail(accepted.error);
        m_dialler = accepted->dialling;
        m_account.setAuthenticated();
        m_deadline.stop();
        m_reader.maxFrame = registrySessionFrameLimit;
        write(accepted->welcome);
        return;
    }
    const QString type = messageType(message);
    // Only a registration client's proof lets a peer register: a studio's query cannot.
    if (type == QLatin1String("register") && m_dialler == ConnectionEnd::RegistrationClient) {
        const RegisteredMachine machine = machineFromRegister(message);
        if (!isRegistrableEndpoint(machine.endpoint))
            return fail(QStringLiteral("Invalid endpoint \"%1\".")
                            .arg(machine.endpoint.left(kShownTextLimit)));
        if (const Status upserted = m_server->upsert(this, machine); !upserted)
            return fail(upserted.error);
    } else if (type == QLatin1String("list")) {
        write(machinesMessage(m_server->machines()));
    } else if (type != QLatin1String("heartbeat")) {
        fail(QStringLiteral("Unexpected message \"%1\".").arg(type.left(kShownTextLimit)));
    }
}

void RegistrySession::fail(const QString& message) {
    m_deadline.stop();
    log(message);
    // Before the TLS handshake has finished there is no channel to carry the error.
    if (m_server->options().tls && !m_socket->isEncrypted())
        return m_socket->abort();
    write(errorMessage(message));
    m_socket->disconnectFromHost();
}

void RegistrySession::write(const QCborMap& message) {
    m_socket->write(encodeFrame(message));
    m_account.refresh();
}

void RegistrySession::drop(const QString& reason) {
    m_deadline.stop();
    if (!reason.isEmpty())
        log(reason);
    // What it holds goes at once: a peer that reads nothing would never take an "error".
    m_socket->abort();
}

void RegistrySession::log(const QString& text) {
    emit m_server->logMessage(
        QStringLiteral("registry: %1 (%2)").arg(text, m_socket->peerAddress().toString()));
}

} // namespace kivo::grid
