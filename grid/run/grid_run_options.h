#pragma once

// How a study runs, read from the "runtime" section of its run configuration: on the studio's
// own threads, or on a grid of Tessaro workers with the options below.

#include "core/outcome.h"
#include "core/project_index.h"
#include "grid/run/machine_status.h"
#include "grid/wire/endpoint.h"

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <optional>

namespace kivo::grid {

// The largest "taskStallTimeoutSeconds" whose milliseconds still fit a 32-bit count.
inline constexpr qint64 maximumTaskStallTimeoutSeconds = 2147483;

struct GridRunOptions {
    QList<Endpoint> machines;             // dialled in this order
    QByteArray token;                     // the shared grid token
    std::optional<QSslConfiguration> tls; // the client's TLS; none = plain TCP
    qint64 pairsPerTask = 0;              // 0 or less: about eight tasks per machine
    int connectTimeoutMs = 15000;         // from dialling until the welcome is verified
    int responseTimeoutMs = 30000;        // longest silence of an authenticated worker
    // Longest time a task, or a job's preparation, may go without a change of its done count.
    int taskStallTimeoutMs = 600000;
    QString chunkFolder; // where the run's chunk files go; empty = none
    // Receives every machine's status, on the run's thread; may be empty.
    std::function<void(const QList<MachineStatus>&)> onMachines;

    // The pairs of each task of a study of `totalPairs` pairs: `pairsPerTask`, or about eight
    // tasks per machine when it is 0 or less; at least 1.
    qint64 taskPairs(qint64 totalPairs) const;
};

// The options of a grid run for the run configuration `runConfig` of the project at
// `projectRoot`, or an empty optional for a local run. For a registry the workers it lists are
// added to the listed machines; the query blocks the calling thread for at most 10 s. Failures
// are complete sentences that name the run configuration's file where it is at fault.
Outcome<std::optional<GridRunOptions>> gridOptionsFor(const QString& projectRoot,
                                                      const QString& runConfig);
// The same with a scan of the project that the caller already holds.
Outcome<std::optional<GridRunOptions>> gridOptionsFor(const ProjectIndex& project,
                                                      const QString& runConfig);

} // namespace kivo::grid
