/*
 * Keeps a worker listed at a registry over one connection at a time. Each attempt waits for the
 * registry's hello, answers with an auth message, verifies the welcome and then registers,
 * repeating the registration on a timer. Failures go through retryLater, which drops the
 * connection and arms the timer that leads back to connectNow, so the cycle goes on as long as the
 * object lives. Signals and timers of the event loop drive all of it.
 */
#include "grid/registry/registration_client.h"

#include "core/build_info.h"
#include "grid/registry/registry_messages.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/handshake.h"

#include <QHostInfo>
#include <QSslSocket>
#include <QThread>

#include <algorithm>

namespace kivo::grid {

RegistrationClient::RegistrationClient(RegistrationSettings settings,
                                       std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_log(std::move(log)) {
    m_reader.maxFrame = handshakeFrameLimit;
    m_keepAliveTimer.setInterval(m_settings.intervalMs);
    connect(&m_keepAliveTimer, &QTimer::timeout, this, &RegistrationClient::sendRegister);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &RegistrationClient::connectNow);
    // A registry that accepts the connection but never answers would hold the attempt for ever.
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, [this] {
        retryLater(QStringLiteral("no welcome from the registry within %1 seconds")
                       .arg(m_settings.deadlineMs / 1000.0));
    });
    connectNow();
}

void RegistrationClient::connectNow() {
    // The old socket is deleted here and not in retryLater, which can run inside one of that
    // socket's own signals.
    delete m_socket;
    m_socket = new QSslSocket(this);
    m_reader.buffer.clear();
    m_reader.maxFrame = handshakeFrameLimit;
    // An empty nonce marks a connection whose hello has not been answered yet. Bytes and nonces of
    // the last connection must not leak into this one.
    m_registryNonce.clear();

    connect(m_socket, &QSslSocket::readyRead, this, &RegistrationClient::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this,
            [this] { retryLater(QStringLiteral("disconnected")); });
    connect(m_socket, &QSslSocket::errorOccurred, this,
            [this] { retryLater(m_socket->errorString()); });
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        retryLater(QStringLiteral("TLS: %1").arg(errors.value(0, QSslError()).errorString()));
    });
    // Covers the whole attempt, from connecting to a verified welcome.
    m_deadlineTimer.start(m_settings.deadlineMs);
    if (m_settings.tls) {
        m_socket->setSslConfiguration(*m_settings.tls);
        m_socket->connectToHostEncrypted(m_settings.registry.host, m_settings.registry.port);
    } else {
        m_socket->connectToHost(m_settings.registry.host, m_settings.registry.port);
    }
}

void RegistrationClient::onReadyRead() {
    const Outcome<QList<QCborMap>> messages = m_reader.read(*m_socket);
    if (!messages)
        return retryLater(messages.error);
    for (const QCborMap& message : *messages) {
        const QString type = messageType(message);
        if (type == QLatin1String("hello") && m_registryNonce.isEmpty()) {
            const QCborValue role = message.value(QLatin1String("role"));
            // Checked before the auth message goes out, so a peer in another role gets no answer.
            // A hello without a text role is reported as a worker.
            if (cborText(role) != helloRole(ConnectionEnd::RegistrySession))
                return retryLater(
                    QStringLiteral("the registry address answers as a %1")
                        .arg(role.isString() ? role.toString() : QStringLiteral("worker")));
            m_registryNonce = cborBytes(message.value(QLatin1String("nonce")));
            // Made anew for each connection and kept, because verifying the welcome needs both
            // nonces.
            m_ownNonce = randomNonce();
            m_socket->write(encodeFrame(authMessage(
                m_settings.token, ConnectionEnd::RegistrationClient, m_registryNonce, m_ownNonce)));
        } else if (type == QLatin1String("welcome")) {
            if (!verifyWelcome(m_settings.token, ConnectionEnd::RegistrationClient, m_registryNonce,
                               m_ownNonce, message))
                return retryLater(
                    QStringLiteral("the registry could not prove it knows KIVO_GRID_TOKEN"));
            m_deadlineTimer.stop();
            // Sent at once, since the timer first fires after a full interval. That interval must
            // stay below the registry's stale limit, or the machine drops out of the list between
            // registrations.
            sendRegister();
            m_keepAliveTimer.start();
            m_registered = true;
            log(QStringLiteral("registered as %1").arg(m_settings.advertisedEndpoint));
        } else if (type == QLatin1String("error")) {
            return retryLater(cborText(message.value(QLatin1String("message"))));
        }
    }
}

void RegistrationClient::sendRegister() {
    RegisteredMachine machine;
    machine.name = m_settings.name.isEmpty() ? QHostInfo::localHostName() : m_settings.name;
    machine.endpoint = m_settings.advertisedEndpoint;
    // A thread count of 0 means the machine's ideal count, never less than 1.
    machine.cores = m_settings.threads != 0 ? static_cast<std::int32_t>(m_settings.threads)
                                            : std::max(1, QThread::idealThreadCount());
    machine.version = build::version();
    m_socket->write(encodeFrame(registerMessage(machine)));
}

void RegistrationClient::retryLater(const QString& reason) {
    // One failure can raise several signals, such as an error and a disconnect; the first one
    // schedules the retry and the rest are ignored.
    if (m_retryTimer.isActive())
        return;
    m_keepAliveTimer.stop();
    m_deadlineTimer.stop();
    // Only the loss of an established registration is logged, so a registry that stays unreachable
    // does not add a line at each retry.
    if (m_registered)
        log(QStringLiteral("lost the registry (%1); reconnecting").arg(reason));
    m_registered = false;
    // Must come before abort(), which can emit disconnected: the retry timer is not running yet,
    // so the check at the top would not stop a nested call.
    m_socket->disconnect(this);
    m_socket->abort();
    m_retryTimer.start(m_settings.retryMs);
}

void RegistrationClient::log(const QString& message) const {
    // Calling an empty std::function would throw.
    if (m_log)
        m_log(QStringLiteral("[registry] %1").arg(message));
}

} // namespace kivo::grid
