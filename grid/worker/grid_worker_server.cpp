/*
 * Accepts connections for a worker and hands each admitted one to a new WorkerSession. A
 * connection goes through adoption, admission, session and then, if configured, TLS. Registration
 * is separate and publishes the endpoint worked out from the listening address.
 */
#include "grid/worker/grid_worker_server.h"

#include "grid/registry/registration_client.h"
#include "grid/worker/worker_session.h"

#include <QHostInfo>
#include <QSslSocket>

namespace kivo::grid {

// Order matters: the budget reads m_options because the parameter has been moved from, and the
// admission takes the finished budget.
GridWorkerServer::GridWorkerServer(WorkerOptions options, QObject* parent)
    : QTcpServer(parent), m_options(std::move(options)),
      m_budget(std::make_shared<MemoryBudget>(m_options.memoryBudget, m_options.maxConnections)),
      m_admission(this, m_budget,
                  [this](const QString& peer, const QString& text) {
                      emit logMessage(QStringLiteral("[- %1] %2").arg(peer, text));
                  }),
      m_taskMutex(std::make_shared<std::mutex>()) {}

void GridWorkerServer::startRegistration() {
    if (!m_options.registry || m_registration)
        return;
    m_registration = new RegistrationClient(
        {m_options.token, *m_options.registry, m_options.registryTls, m_options.name,
         m_options.threads, advertisedEndpoint(), m_options.registerIntervalMs},
        [this](const QString& line) { emit logMessage(line); }, this);
}

QString GridWorkerServer::advertisedEndpoint() const {
    if (!m_options.advertise.isEmpty())
        return m_options.advertise;
    const QHostAddress address = serverAddress();
    const bool wildcard = address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
                          address == QHostAddress::AnyIPv6;
    return Endpoint{wildcard ? QHostInfo::localHostName() : address.toString(), serverPort()}
        .toString();
}

void GridWorkerServer::incomingConnection(qintptr socketDescriptor) {
    // Until release() the unique_ptr owns the socket, so a refused connection is closed by the
    // early return.
    auto socket = std::make_unique<QSslSocket>();
    if (!socket->setSocketDescriptor(socketDescriptor))
        return;
    if (!m_admission.admit(*socket))
        return;
    QSslSocket* adopted = socket.release();
    new WorkerSession(this, adopted, m_nextSessionId++);
    // The session exists before the handshake starts, and the configuration must be set first
    // because the handshake uses it.
    if (m_options.tls) {
        adopted->setSslConfiguration(*m_options.tls);
        adopted->startServerEncryption();
    }
}

} // namespace kivo::grid
