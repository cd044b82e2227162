#include "grid/run/run_on_grid.h"

#include "analysis/adequacy_study.h"
#include "grid/run/grid_run.h"
#include "grid/run/link.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTimer>

namespace kivo::grid {

namespace {

using analysis::AdequacyStudy;

constexpr int cancelPollMs = 100;

// The job's name on the workers: the run plan's first 40 characters and the start time, in
// characters a folder name can hold.
QString jobIdFor(const QString& runPlan, const QDateTime& startedUtc) {
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]"));
    return QStringLiteral("%1-%2")
        .arg(runPlan.left(40))
        .arg(startedUtc.toMSecsSinceEpoch())
        .replace(unsafe, QStringLiteral("_"));
}

// Checks often enough that a time-out is noticed at most a second late.
int watchdogIntervalMs(const GridRunOptions& options) {
    const int shortest = std::min(options.responseTimeoutMs, options.taskStallTimeoutMs);
    return shortest < 200 ? 50 : std::min(shortest / 4, 1000);
}

// Lets every worker see its connection end; pending bytes (a "cancel") are written first.
void closeLinks(GridRun& run) {
    for (const std::unique_ptr<Link>& link : run.links) {
        link->connectTimer.stop();
        QObject::disconnect(link->socket, nullptr, link.get(), nullptr);
        if (link->socket->state() == QAbstractSocket::UnconnectedState)
            continue;
        link->socket->disconnectFromHost();
        if (link->socket->state() != QAbstractSocket::UnconnectedState)
            link->socket->waitForDisconnected(1000);
    }
}

} // namespace

Outcome<analysis::StudyResult> runOnGrid(const analysis::StudyInputs& inputs,
                                         const GridRunOptions& options,
                                         const analysis::StudyProgress& progress) {
    GridRun run(inputs, options, progress);
    const QDateTime startedUtc = QDateTime::currentDateTimeUtc();
    if (options.machines.isEmpty())
        return fail(QStringLiteral("The run configuration lists no grid machines."));
    Outcome<QList<BundleFile>> bundle = bundleFor(inputs);
    if (!bundle)
        return fail(bundle);
    run.bundle = *std::move(bundle);
    run.jobId = jobIdFor(inputs.runPlan, startedUtc);
    run.totalPairs = AdequacyStudy::pairCount(inputs);
    if (run.totalPairs == 0)
        return AdequacyStudy::assemble(inputs, {}, startedUtc);
    run.fillQueue();

    for (const Endpoint& machine : options.machines)
        run.links.push_back(std::make_unique<Link>(run, machine));
    QTimer cancelTimer;
    QObject::connect(&cancelTimer, &QTimer::timeout, &run, [&run, &progress] {
        if (progress.cancel && progress.cancel->load())
            run.finish(true);
    });
    QTimer watchdog;
    const int watchMs = watchdogIntervalMs(options);
    QElapsedTimer sinceWatch;
    QObject::connect(&watchdog, &QTimer::timeout, &run, [&run, &sinceWatch, watchMs] {
        // A tick this late finds bytes that arrived meanwhile still unread: nothing is judged
        // until they are.
        if (sinceWatch.restart() > 2 * watchMs)
            run.restartClocks();
        else
            run.watch();
    });
    cancelTimer.start(cancelPollMs);
    watchdog.start(watchMs);
    sinceWatch.start();
    for (const std::unique_ptr<Link>& link : run.links)
        link->dial();
    run.reportMachines();
    // A run can end while it dials, and a quit before exec would be lost.
    if (!run.finished)
        run.loop.exec();
    closeLinks(run);

    if (run.cancelled) {
        analysis::StudyPartial cancelled;
        cancelled.cancelled = true;
        return AdequacyStudy::assemble(inputs, {cancelled}, startedUtc);
    }
    if (!run.error.isEmpty())
        return fail(run.error);
    std::move(run.sums).giveTo(run.partials);
    return AdequacyStudy::assemble(inputs, std::move(run.partials), startedUtc);
}

} // namespace kivo::grid
