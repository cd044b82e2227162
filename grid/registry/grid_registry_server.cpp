#include "grid/registry/grid_registry_server.h"

#include "grid/registry/registry_messages.h"
#include "grid/registry/registry_session.h"
#include "grid/wire/frame.h"

#include <QSslSocket>

namespace kivo::grid {

// A full registry's answer must fit the frame that the studio's query accepts: a UTF-16 code unit
// takes at most 3 bytes of UTF-8, and the keys, numbers and headers of a machine fewer than 128.
static_assert(qint64(registryMachineLimit) *
                  (3 * (registeredNameLimit + registeredEndpointLimit + registeredVersionLimit) +
                   128) <
              registryQueryFrameLimit);

GridRegistryServer::GridRegistryServer(RegistryOptions options, QObject* parent)
    : QTcpServer(parent), m_options(std::move(options)),
      m_budget(std::make_shared<MemoryBudget>(m_options.memoryBudget, m_options.maxConnections)),
      m_admission(this, m_budget, [this](const QString& peer, const QString& text) {
          emit logMessage(QStringLiteral("registry: %1 (%2)").arg(text, peer));
      }) {}

void GridRegistryServer::incomingConnection(qintptr socketDescriptor) {
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    if (!m_admission.admit(*socket)) {
        delete socket;
        return;
    }
    new RegistrySession(this, socket);
    if (m_options.tls) {
        socket->setSslConfiguration(*m_options.tls);
        socket->startServerEncryption();
    }
}

Status GridRegistryServer::upsert(const RegistrySession* session,
                                  const RegisteredMachine& machine) {
    // Machines no longer listed must not keep listed ones out.
    if (m_entries.size() >= m_options.maxMachines)
        expireStale();
    const auto owned = m_owned.constFind(session);
    const bool moves = owned != m_owned.cend() && *owned != machine.endpoint;
    // A new endpoint adds an entry unless it replaces the connection's own.
    if (!moves && !m_entries.contains(machine.endpoint) &&
        m_entries.size() >= m_options.maxMachines)
        return fail(QStringLiteral("The registry lists %1 machines, its limit; no more can "
                                   "register.")
                        .arg(m_options.maxMachines));
    if (moves)
        remove(*owned, session);
    Entry& entry = m_entries[machine.endpoint];
    if (entry.session != session) {
        // A takeover: the connection that registered the endpoint before no longer owns it.
        m_owned.remove(entry.session);
        // In one step, so that a name holding "%1" is logged as it was sent.
        emit logMessage(QStringLiteral("registry: %1 registered (%2, %3 cores)")
                            .arg(machine.endpoint, machine.name, QString::number(machine.cores)));
    }
    entry.machine = machine;
    entry.session = session;
    entry.lastSeen.start();
    m_owned.insert(session, machine.endpoint);
    return {};
}

void GridRegistryServer::dropSession(const RegistrySession* session) {
    const auto owned = m_owned.constFind(session);
    if (owned != m_owned.cend())
        remove(*owned, session);
}

void GridRegistryServer::remove(const QString& endpoint, const RegistrySession* session) {
    emit logMessage(QStringLiteral("registry: %1 left").arg(endpoint));
    m_entries.remove(endpoint);
    m_owned.remove(session);
}

void GridRegistryServer::expireStale() {
    qsizetype expired = 0;
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->lastSeen.elapsed() <= m_options.staleAfterMs) {
            ++entry;
            continue;
        }
        m_owned.remove(entry->session);
        entry = m_entries.erase(entry);
        ++expired;
    }
    if (expired > 0) {
        emit logMessage(QStringLiteral("registry: %1 machines not registered again within %2 ms "
                                       "expired")
                            .arg(expired)
                            .arg(m_options.staleAfterMs));
    }
}

QList<RegisteredMachine> GridRegistryServer::machines() const {
    QList<RegisteredMachine> listed;
    for (const Entry& entry : m_entries) {
        const qint64 age = entry.lastSeen.elapsed();
        // Stale entries stay until their connection closes, or the list is full, and show again
        // when refreshed.
        if (age > m_options.staleAfterMs)
            continue;
        RegisteredMachine machine = entry.machine;
        machine.lastSeenMs = age;
        listed.append(machine);
    }
    return listed;
}

} // namespace kivo::grid
