/*
 * Turns the "runtime" object of a run configuration into the options of a grid run, or into an
 * empty optional when the method is local. The fields of the file are read first, then the token
 * and the TLS configuration; the registry is asked last, because its query uses both and its
 * workers are merged into the machines already listed. The first problem found ends the call with
 * a failure, so a caller never receives half-filled options.
 */
#include "grid/run/grid_run_options.h"

#include "core/json_file.h"
#include "grid/registry/registry_query.h"
#include "grid/wire/shared_token.h"
#include "grid/wire/tls_files.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace kivo::grid {

namespace {

constexpr int registryQueryTimeoutMs = 10000;

using Options = Outcome<std::optional<GridRunOptions>>;

// Adds the registry's workers that are not dialled already; fails when no machine is left.
Status addRegisteredMachines(GridRunOptions& options, const Endpoint& registry) {
    const Outcome<QList<RegisteredMachine>> registered =
        queryRegistry(registry, options.token, options.tls, registryQueryTimeoutMs);
    // A failed query fails the whole call, even when the configuration lists machines of its own.
    if (!registered)
        return fail(registered);
    // Endpoints are compared in their toString() form. The set only filters what the registry
    // adds; a machine that the configuration lists twice stays listed twice.
    QSet<QString> known;
    for (const Endpoint& machine : std::as_const(options.machines))
        known.insert(machine.toString());
    for (const RegisteredMachine& machine : *registered) {
        const Outcome<Endpoint> endpoint = parseEndpoint(machine.endpoint, false);
        // A registered endpoint that cannot be parsed is skipped, not reported, so one bad entry
        // does not stop the run.
        if (!endpoint || known.contains(endpoint->toString()))
            continue;
        known.insert(endpoint->toString());
        options.machines.append(*endpoint);
    }
    if (options.machines.isEmpty()) {
        return Status::failure(
            QStringLiteral("No workers are registered with the grid registry %1. Start Tessaro on "
                           "the worker machines with --register %1.")
                .arg(registry.toString()));
    }
    return Status::success();
}

} // namespace

qint64 GridRunOptions::taskPairs(qint64 totalPairs) const {
    // Rounds up so that the tasks cover all pairs: 3 machines give 24 tasks, and 1000 pairs give
    // (1000 + 23) / 24 = 42 pairs each. An empty machine list counts as one machine, and zero
    // pairs still give a task size of 1.
    const qint64 tasks = 8 * std::max<qint64>(1, machines.size());
    return pairsPerTask >= 1 ? pairsPerTask : std::max<qint64>(1, (totalPairs + tasks - 1) / tasks);
}

Options gridOptionsFor(const QString& projectRoot, const QString& runConfig) {
    return gridOptionsFor(ProjectIndex(projectRoot), runConfig);
}

Options gridOptionsFor(const ProjectIndex& project, const QString& runConfig) {
    const QString path = project.last(ObjectKind::RunConfig, runConfig);
    if (path.isEmpty())
        return fail(QStringLiteral("Run configuration \"%1\" was not found.").arg(runConfig));
    const Outcome<QJsonObject> config = io::readJsonObject(path);
    if (!config)
        return fail(config);
    const QString file = QDir(project.root()).relativeFilePath(path);
    // For faults in the file itself. Token, TLS and registry query failures are passed on without
    // the file's name.
    const auto refuse = [&file](const QString& problem) {
        return fail(QStringLiteral("%1: %2").arg(file, problem));
    };

    const QJsonObject runtime = config->value(QLatin1String("runtime")).toObject();
    const QJsonValue method = runtime.value(QLatin1String("method"));
    // A missing or non-string method counts as local, and so does a missing "runtime" object,
    // which reads as an empty one.
    const QString methodText = method.isString() ? method.toString() : QStringLiteral("local");
    if (methodText == QLatin1String("local"))
        return Options::success(std::nullopt);
    if (methodText != QLatin1String("grid"))
        return refuse(QStringLiteral("runtime.method must be local or grid."));

    GridRunOptions options;
    for (const QJsonValue& machine : runtime.value(QLatin1String("machines")).toArray()) {
        const Outcome<Endpoint> endpoint = parseEndpoint(machine.toString(), false);
        if (!endpoint)
            return refuse(QStringLiteral("runtime.machines: %1").arg(endpoint.error));
        options.machines.append(*endpoint);
    }
    const QString registry = runtime.value(QLatin1String("registry")).toString().trimmed();
    if (options.machines.isEmpty() && registry.isEmpty()) {
        return refuse(QStringLiteral(
            "a grid run needs runtime.machines (host:port of each Tessaro) or runtime.registry "
            "(host:port of a Tessaro --registry)."));
    }

    // A missing or fractional value reads as 0, which leaves the task size to taskPairs().
    options.pairsPerTask = runtime.value(QLatin1String("pairsPerTask")).toInteger(0);
    const QJsonValue stall = runtime.value(QLatin1String("taskStallTimeoutSeconds"));
    // Above this the milliseconds would not fit the time-out's 32-bit count.
    if (stall.toDouble(0) > static_cast<double>(maximumTaskStallTimeoutSeconds)) {
        return refuse(QStringLiteral("runtime.taskStallTimeoutSeconds must be at most %1.")
                          .arg(maximumTaskStallTimeoutSeconds));
    }
    // Missing, fractional, zero and negative values keep the default. The largest accepted value
    // gives 2147483 * 1000 = 2147483000, just below the int limit of 2147483647.
    if (const qint64 seconds = stall.toInteger(0); seconds >= 1)
        options.taskStallTimeoutMs = static_cast<int>(seconds * 1000);

    const Outcome<QByteArray> token = tokenFromEnvironment();
    if (!token)
        return fail(token);
    options.token = *token;
    // Only a literal false turns TLS off; a missing value or one of another type leaves it on.
    if (runtime.value(QLatin1String("tls")).toBool(true)) {
        const Outcome<QSslConfiguration> tls = controllerTlsFromEnvironment();
        if (!tls)
            return fail(tls);
        options.tls = *tls;
    }

    if (!registry.isEmpty()) {
        const Outcome<Endpoint> endpoint = parseEndpoint(registry, false, defaultRegistryPort);
        if (!endpoint)
            return refuse(QStringLiteral("runtime.registry: %1").arg(endpoint.error));
        if (const Status added = addRegisteredMachines(options, *endpoint); !added)
            return fail(added);
    }
    return Options::success(std::move(options));
}

} // namespace kivo::grid
