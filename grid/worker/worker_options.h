#pragma once

// What a Tessaro worker is told by its command line: a plain value that the worker server takes
// by value and its sessions and registration client read.

#include "grid/wire/endpoint.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

#include <cstdint>
#include <limits>
#include <optional>

namespace kivo::grid {

// The most threads a worker runs: a study's thread count is an int.
inline constexpr quint32 maxWorkerThreads = std::numeric_limits<int>::max();

// What a worker's connections may hold together beside the largest one (see MemoryBudget): the
// jobs, missing lists and progress of several studios at once, a few of them with a hundred
// thousand files.
inline constexpr qint64 workerMemoryBudget = 128 * 1048576;
// The connections a worker keeps: one per studio run that uses it, and those still proving the
// token.
inline constexpr int workerConnectionLimit = 256;

struct WorkerOptions {
    QByteArray token;    // the shared secret, the handshake's HMAC key
    QString cacheDir;    // blob store "store", job folders "jobs", task folders "tasks"
    quint32 threads = 0; // the worker's thread cap, at most maxWorkerThreads; 0 = all cores
    QString name;        // shown to the studio; empty = the host name
    std::optional<QSslConfiguration> tls; // server-side TLS for every connection; none = plaintext
    int heartbeatMs = 5000;               // period of "heartbeat" once authenticated
    bool parquet = true;                  // results may travel as chunk files
    int testDropAtTask = -1;              // the daemon's task number N aborts its connection
    int testHangAtTask = -1;              // the session of task number N stops responding
    int testHoldAtTask = -1;              // task number N holds the task lock until cancelled
    std::optional<Endpoint> registry;     // the registry to register with; none = no registration
    QString advertise;                    // the address the studio should dial; empty = derived
    // Client-side TLS towards the registry, with the worker's own certificate when it has one.
    std::optional<QSslConfiguration> registryTls;
    int registerIntervalMs = 10000; // period of the registration message
    int authTimeoutMs = 15000;      // an unauthenticated connection is ended after this
    int testPreparationDelayMs = 0; // test hook: every job preparation first waits this long
    // Test hook: the memory the worker counts on, in bytes, in place of the machine's; 0 = the
    // machine's.
    std::uint64_t testMachineMemory = 0;
    qint64 memoryBudget = workerMemoryBudget; // see MemoryBudget
    int maxConnections = workerConnectionLimit;
};

} // namespace kivo::grid
