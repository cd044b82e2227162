/*
 * Holds one blocking conversation with a registry, driven by socket signals inside a local event
 * loop. The registry speaks first: its "hello" is answered with "auth", its "welcome" with "list",
 * and its "machines" ends the exchange. Socket errors, TLS errors, the time-out and refusals all
 * meet in one place that records the outcome and stops the loop. The caller then gets either the
 * machines or the error prefixed with the registry's address.
 */
#include "grid/registry/registry_query.h"

#include "grid/registry/registry_messages.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/frame.h"
#include "grid/wire/handshake.h"

#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>

namespace kivo::grid {

namespace {

// One query's conversation; the first outcome recorded ends it.
class Query {
public:
    Query(const Endpoint& registry, const QByteArray& token)
        : m_registry(registry), m_token(token) {
        // Only handshake-sized frames are accepted until the registry's "welcome" has been
        // verified.
        m_reader.maxFrame = handshakeFrameLimit;
    }

    Outcome<QList<RegisteredMachine>> run(const std::optional<QSslConfiguration>& tls,
                                          int timeoutMs);

private:
    void finish(const QString& error);
    void onReadyRead();
    // Handles one message; false once the conversation is over.
    bool handle(const QCborMap& message);

    Endpoint m_registry;
    QByteArray m_token;
    QSslSocket m_socket;
    QEventLoop m_loop;
    FrameReader m_reader;
    QByteArray m_registryNonce;
    QByteArray m_ownNonce;
    bool m_done = false;
    QString m_error;
    QList<RegisteredMachine> m_machines;
};

// The first call wins, so a socket error that follows a more telling TLS error cannot replace it.
// An empty `error` stands for success.
void Query::finish(const QString& error) {
    if (m_done)
        return;
    m_done = true;
    m_error = error;
    m_loop.quit();
}

Outcome<QList<RegisteredMachine>> Query::run(const std::optional<QSslConfiguration>& tls,
                                             int timeoutMs) {
    QObject::connect(&m_socket, &QSslSocket::errorOccurred, &m_loop,
                     [this] { finish(m_socket.errorString()); });
    QObject::connect(
        &m_socket, &QSslSocket::sslErrors, &m_loop, [this](const QList<QSslError>& errors) {
            finish(QStringLiteral("TLS: %1").arg(errors.value(0, QSslError()).errorString()));
        });
    QObject::connect(&m_socket, &QSslSocket::readyRead, &m_loop, [this] { onReadyRead(); });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &m_loop,
                     [this] { finish(QStringLiteral("timed out")); });
    // Started once before dialling and never restarted, so connecting, the handshake and the
    // answer share the one allowance.
    timeout.start(timeoutMs);

    if (tls) {
        m_socket.setSslConfiguration(*tls);
        m_socket.connectToHostEncrypted(m_registry.host, m_registry.port);
    } else {
        m_socket.connectToHost(m_registry.host, m_registry.port);
    }
    // Dialling may fail at once and call finish() before the loop runs. That quit() would be lost,
    // and as later calls to finish() return early, exec() would never end.
    if (!m_done)
        m_loop.exec();
    // Signals are cut first, so that aborting the socket calls none of the handlers above.
    m_socket.disconnect();
    m_socket.abort();

    if (!m_error.isEmpty())
        return fail(QStringLiteral("Grid registry %1: %2").arg(m_registry.toString(), m_error));
    return Outcome<QList<RegisteredMachine>>::success(m_machines);
}

void Query::onReadyRead() {
    const Outcome<QList<QCborMap>> messages = m_reader.read(m_socket);
    if (!messages)
        return finish(messages.error);
    for (const QCborMap& message : *messages) {
        // One read can bring several messages; those after the end of the conversation are
        // dropped.
        if (m_done || !handle(message))
            return;
    }
}

bool Query::handle(const QCborMap& message) {
    const QString type = messageType(message);
    if (type == QLatin1String("error")) {
        finish(cborText(message.value(QLatin1String("message"))));
        return false;
    }
    // A stored nonce marks the "hello" as taken. A repeated one is ignored, which keeps the nonces
    // that "auth" was built from for checking the "welcome".
    if (type == QLatin1String("hello") && m_registryNonce.isEmpty()) {
        const QCborValue role = message.value(QLatin1String("role"));
        if (cborText(role) != helloRole(ConnectionEnd::RegistrySession)) {
            // A role that is not text is reported as "worker"; a text role is quoted as received.
            finish(QStringLiteral("%1 is not a registry (it is a %2).")
                       .arg(m_registry.toString(),
                            role.isString() ? role.toString() : QStringLiteral("worker")));
            return false;
        }
        m_registryNonce = cborBytes(message.value(QLatin1String("nonce")));
        m_ownNonce = randomNonce();
        m_socket.write(encodeFrame(
            authMessage(m_token, ConnectionEnd::RegistryQuery, m_registryNonce, m_ownNonce)));
    } else if (type == QLatin1String("welcome")) {
        if (!verifyWelcome(m_token, ConnectionEnd::RegistryQuery, m_registryNonce, m_ownNonce,
                           message)) {
            finish(QStringLiteral("The registry could not prove it knows KIVO_GRID_TOKEN."));
            return false;
        }
        // The list of a large registry can outgrow a handshake frame, so the limit is raised
        // before asking for it.
        m_reader.maxFrame = registryQueryFrameLimit;
        m_socket.write(encodeFrame(listMessage()));
    } else if (type == QLatin1String("machines")) {
        m_machines = machinesFromMessage(message);
        finish(QString());
        return false;
    }
    // Messages of other types are passed over, and the wait goes on until the time-out.
    return true;
}

} // namespace

Outcome<QList<RegisteredMachine>> queryRegistry(const Endpoint& registry, const QByteArray& token,
                                                const std::optional<QSslConfiguration>& tls,
                                                int timeoutMs) {
    Query query(registry, token);
    return query.run(tls, timeoutMs);
}

} // namespace kivo::grid
