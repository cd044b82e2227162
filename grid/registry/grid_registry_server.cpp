#include "grid/registry/grid_registry_server.h"

#include "grid/registry/registry_session.h"

#include <QSslSocket>

namespace kivo::grid {

GridRegistryServer::GridRegistryServer(RegistryOptions options, QObject* parent)
    : QTcpServer(parent), m_options(std::move(options)) {}

void GridRegistryServer::incomingConnection(qintptr socketDescriptor) {
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    new RegistrySession(this, socket);
    if (m_options.tls) {
        socket->setSslConfiguration(*m_options.tls);
        socket->startServerEncryption();
    }
}

void GridRegistryServer::upsert(const RegistrySession* session, const RegisteredMachine& machine) {
    Entry& entry = m_entries[machine.endpoint];
    if (entry.session != session)
        emit logMessage(QStringLiteral("registry: %1 registered (%2, %3 cores)")
                            .arg(machine.endpoint, machine.name)
                            .arg(machine.cores));
    entry.machine = machine;
    entry.session = session;
    entry.lastSeen.start();
}

void GridRegistryServer::dropSession(const RegistrySession* session) {
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->session != session) {
            ++entry;
            continue;
        }
        emit logMessage(QStringLiteral("registry: %1 left").arg(entry.key()));
        entry = m_entries.erase(entry);
    }
}

QList<RegisteredMachine> GridRegistryServer::machines() const {
    QList<RegisteredMachine> listed;
    for (const Entry& entry : m_entries) {
        const qint64 age = entry.lastSeen.elapsed();
        // Stale entries stay until their connection closes and show again when refreshed.
        if (age > m_options.staleAfterMs)
            continue;
        RegisteredMachine machine = entry.machine;
        machine.lastSeenMs = age;
        listed.append(machine);
    }
    return listed;
}

} // namespace kivo::grid
