/*
 * Translates between the run controller's signals and the dock's calls, so that neither class has
 * to know the other. Machine statuses arrive as one list of structs and leave as five parallel
 * lists; the end of a run arrives as a folder, a flag and a warning and leaves as a status word
 * and a message. The helpers keep no state, so what the dock shows depends only on the order in
 * which the signals come.
 */
#include "studio/panels/docks/run_monitor_feed.h"

#include "grid/run/machine_status.h"
#include "studio/panels/docks/run_monitor_dock.h"
#include "studio/project_session.h"
#include "studio/run_controller.h"

#include <QDir>
#include <QLocale>

namespace kivo::studio {

namespace {

// The worker's detail and the pairs it has done; either may be missing. A worker that is done
// keeps the range of its last task as its detail, which no longer says anything: what it did
// stands alone.
QString detailOf(const grid::MachineStatus& status) {
    const QString detail = status.state == u"Done" ? QString() : status.detail;
    // A worker with no finished pairs shows its bare detail. With 1200 pairs done, an English
    // locale gives "1,200 done" alone for a "Done" worker, and "detail · 1,200 done" for one still
    // at work.
    if (status.pairsDone <= 0)
        return detail;
    const QString done = RunMonitorDock::tr("%1 done").arg(QLocale().toString(status.pairsDone));
    if (detail.isEmpty())
        return done;
    // One pass over the placeholders: a worker's detail text may hold a '%'.
    return RunMonitorDock::tr("%1 · %2").arg(detail, done);
}

void showMachines(RunMonitorDock* dock, const QList<grid::MachineStatus>& statuses) {
    QList<QString> machines, workers, details, states;
    QList<int> cores;
    // Each status adds one entry to all five lists, an empty detail included, so the same index
    // means the same machine in each of them.
    for (const grid::MachineStatus& status : statuses) {
        machines << status.machine;
        workers << status.worker;
        details << detailOf(status);
        states << status.state;
        cores << status.cores;
    }
    dock->setGridMachines(machines, workers, details, states, cores);
}

void showEnd(RunMonitorDock* dock, const ProjectSession* session, const QString& resultsFolder,
             bool cancelled, const QString& warning) {
    // The cancel is tested first: the folder and the warning are not looked at for a cancelled
    // run.
    if (cancelled) {
        dock->endRun(RunMonitorDock::tr("Cancelled"),
                     RunMonitorDock::tr("Run cancelled; no results were written."));
        return;
    }
    const QString results =
        RunMonitorDock::tr("Results: %1")
            .arg(QDir::toNativeSeparators(session->relativePath(resultsFolder)));
    if (warning.isEmpty()) {
        dock->endRun(RunMonitorDock::tr("Completed"), results);
        return;
    }
    // A warning does not hide the results: their folder stays on the first line and the publishing
    // error follows on the second.
    dock->endRun(
        RunMonitorDock::tr("Completed with warnings"),
        results + QLatin1Char('\n') +
            RunMonitorDock::tr("Publishing failed (results folder kept): %1").arg(warning));
}

} // namespace

void connectRunMonitor(RunController* controller, RunMonitorDock* dock,
                       const ProjectSession* session) {
    QObject::connect(controller, &RunController::started, dock,
                     [dock](const QString& runPlan, const QString& runConfig) {
                         dock->show();
                         dock->raise();
                         dock->beginRun(runPlan, runConfig);
                     });
    QObject::connect(controller, &RunController::phaseChanged, dock, &RunMonitorDock::setPhase);
    QObject::connect(controller, &RunController::progress, dock, &RunMonitorDock::setProgress);
    QObject::connect(
        controller, &RunController::machinesChanged, dock,
        [dock](const QList<grid::MachineStatus>& machines) { showMachines(dock, machines); });
    // The dock is the context object, so the connection ends with it. The session is held as a
    // plain pointer and must still be alive when a run finishes.
    QObject::connect(
        controller, &RunController::finished, dock,
        [dock, session](const QString& resultsFolder, bool cancelled, const QString& warning) {
            showEnd(dock, session, resultsFolder, cancelled, warning);
        });
    QObject::connect(controller, &RunController::failed, dock, [dock] {
        dock->endRun(RunMonitorDock::tr("Failed"), RunMonitorDock::tr("Run failed — see the log."));
    });
    QObject::connect(dock, &RunMonitorDock::cancelRequested, controller, &RunController::cancel);
    // The runs shown belong to the project; another project starts with none.
    QObject::connect(session, &ProjectSession::closed, dock, &RunMonitorDock::clearRuns);
}

} // namespace kivo::studio
