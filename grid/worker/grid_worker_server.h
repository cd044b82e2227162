#pragma once

// The listening side of a Tessaro worker: adopts each accepted connection into a QSslSocket
// (server-side TLS when the worker has a configuration) and gives it a WorkerSession. It holds
// the worker's options and the budget of what its connections hold, numbers sessions and tasks,
// owns the daemon-wide task lock that lets one task compute at a time, and carries every log line
// of its sessions through logMessage; a connection beyond the limit is refused with a line of its
// own, "[- %1] %2" (the peer's address, the reason): see ConnectionAdmission.
// Lives on the thread of the event loop; only the task lock is shared with other threads.

#include "grid/wire/connection_admission.h"
#include "grid/wire/memory_budget.h"
#include "grid/worker/worker_options.h"

#include <QTcpServer>

#include <memory>
#include <mutex>

namespace kivo::grid {

class RegistrationClient;

class GridWorkerServer : public QTcpServer {
    Q_OBJECT

public:
    explicit GridWorkerServer(WorkerOptions options, QObject* parent = nullptr);

    const WorkerOptions& options() const { return m_options; }

    // What the connections hold together; each session keeps an account.
    const std::shared_ptr<MemoryBudget>& budget() const { return m_budget; }

    // Counts one more accepted task of any session and returns its number, from 1.
    int countTask() { return ++m_tasksReceived; }

    // The daemon-wide task lock; each task holds a copy for as long as it runs.
    const std::shared_ptr<std::mutex>& taskMutex() const { return m_taskMutex; }

    // "host:port" that a registration publishes: the advertise option as given, else the
    // listening address (the host name for a wildcard address) and the bound port.
    QString advertisedEndpoint() const;

    // Starts keeping the worker on its registry's list, once, when a registry is configured;
    // call after the server listens, so the advertised port is the bound one.
    void startRegistration();

signals:
    void logMessage(const QString& message);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    WorkerOptions m_options;
    std::shared_ptr<MemoryBudget> m_budget;
    ConnectionAdmission m_admission;
    int m_tasksReceived = 0;
    quint64 m_nextSessionId = 1;
    std::shared_ptr<std::mutex> m_taskMutex;
    RegistrationClient* m_registration = nullptr; // owned as a child; none without a registry
};

} // namespace kivo::grid
