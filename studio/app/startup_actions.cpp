/*
 * Turns the parsed command line into calls on the main window and, in screenshot mode, decides the
 * exit code. An interactive start needs carryOut alone. A screenshot goes through drive, which
 * calls carryOut and then either finishes at once or waits for a signal of the run it started;
 * finish saves the picture and ends the event loop. The connections hold copies of the job, so it
 * may go out of scope before the signal comes.
 */
#include "studio/app/startup_actions.h"

#include "studio/app/command_line.h"
#include "studio/editors/results/results_view.h"
#include "studio/panels/explorer/explorer_dock.h"
#include "studio/project_session.h"
#include "studio/run_controller.h"
#include "studio/window/main_window.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

namespace kivo::studio {

namespace {

void quitWithMessage(const QByteArray& message, int exitCode) {
    std::fputs(message.constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    QCoreApplication::exit(exitCode);
}

} // namespace

void StartupActions::carryOut() const {
    if (runGiven && !window->startRun(runPlan, runConfig))
        qWarning() << "Could not start run" << QStringList{runPlan, runConfig};
    if (pipelineGiven && !window->startPipeline(pipeline))
        qWarning() << "Could not start pipeline" << pipeline;
    if (const auto section = commandLine->section())
        window->explorerDock()->setCurrentSection(ExplorerDock::Section(*section));
    const ProjectSession* session = window->projectSession();
    // A relative path counts from the project's root, not from the working directory; an absolute
    // one stays as it is.
    if (commandLine->openGiven() && session->isOpen())
        window->openFile(QDir(session->root()).absoluteFilePath(commandLine->openPath()));
}

void ScreenshotJob::drive() const {
    actions.carryOut();
    MainWindow* window = actions.window;
    // Waiting is tied to a pipeline that is really running: after a refused start there may be no
    // end to wait for, and the process would hang.
    if (actions.pipelineGiven && window->isPipelineRunning()) {
        const ScreenshotJob job = *this;
        QObject::connect(
            window, &MainWindow::pipelineFinished, window,
            [job](bool ok) {
                if (ok)
                    job.finish();
                else
                    quitWithMessage("Pipeline failed", 3);
            },
            Qt::SingleShotConnection);
        return;
    }
    RunController* controller = window->runController();
    if (actions.runGiven && controller->isRunning()) {
        const ScreenshotJob job = *this;
        QObject::connect(
            controller, &RunController::finished, window, [job] { job.finish(); },
            Qt::SingleShotConnection);
        QObject::connect(
            controller, &RunController::failed, window,
            [](const QString& error) { quitWithMessage("Run failed: " + error.toLocal8Bit(), 3); },
            Qt::SingleShotConnection);
        return;
    }
    finish();
}

void ScreenshotJob::finish() const {
    MainWindow* window = actions.window;
    const CommandLine* commandLine = actions.commandLine;
    // Another kind of editor, or none, gives null here, and the results options then have no
    // effect.
    if (auto* view = qobject_cast<ResultsView*>(window->currentEditor())) {
        if (const auto tab = commandLine->resultsTab())
            view->tabs()->setCurrentIndex(*tab);
        if (const auto batch = commandLine->resultsBatch())
            view->batchBox()->setCurrentIndex(*batch);
        if (commandLine->resultsMargin())
            view->showMarginBand();
    }
    const QString path = imagePath;
    // The 600 ms let the event loop handle pending layout and paint events before the capture. The
    // path is copied because the job may be gone by then.
    QTimer::singleShot(600, window, [window, path] {
        QCoreApplication::exit(window->saveScreenshot(path) ? 0 : 1);
    });
}

} // namespace kivo::studio
