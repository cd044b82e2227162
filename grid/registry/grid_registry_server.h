#pragma once

#include "grid/registry/registered_machine.h"
#include "grid/registry/registry_options.h"
#include "grid/wire/connection_admission.h"
#include "grid/wire/memory_budget.h"

#include "core/outcome.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QTcpServer>

#include <memory>

namespace kivo::grid {

class RegistrySession;

// A Tessaro registry: accepts connections (each in its own RegistrySession, a child of the
// server), keeps the machines that workers register, in memory only, and lists those
// registered within the stale limit. Everything runs on the thread of the server's event
// loop; nothing is locked.
class GridRegistryServer : public QTcpServer {
    Q_OBJECT

public:
    struct Entry {
        RegisteredMachine machine;
        QElapsedTimer lastSeen;
        const RegistrySession* session = nullptr; // the connection that registered it last
    };

    explicit GridRegistryServer(RegistryOptions options, QObject* parent = nullptr);

    const RegistryOptions& options() const { return m_options; }

    // What the connections hold together; each session keeps an account.
    const std::shared_ptr<MemoryBudget>& budget() const { return m_budget; }

    // Records a registration of `session`, logging an endpoint the session did not own before.
    // A connection keeps one entry: one it registered under another endpoint leaves. A full list
    // first drops its stale entries; fails, with nothing else changed, when the registration would
    // still take the list past its limit.
    Status upsert(const RegistrySession* session, const RegisteredMachine& machine);

    // Removes, with a log line, the entry `session` registered last, if it still owns one.
    void dropSession(const RegistrySession* session);

    // The entries registered within the stale limit, by endpoint text, with their ages.
    QList<RegisteredMachine> machines() const;

signals:
    void logMessage(const QString& message);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // Removes every entry not registered again within the stale limit, with one log line; their
    // connections register anew.
    void expireStale();
    // Removes the entry of `endpoint`, owned by `session`, with its log line.
    void remove(const QString& endpoint, const RegistrySession* session);

    RegistryOptions m_options;
    std::shared_ptr<MemoryBudget> m_budget;
    ConnectionAdmission m_admission;
    QMap<QString, Entry> m_entries; // by endpoint text, UTF-16 code units, case-sensitive
    QHash<const RegistrySession*, QString> m_owned; // the endpoint of each session's entry
};

} // namespace kivo::grid
