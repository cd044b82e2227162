// The window's closing: the question about the runs in progress, stopping them while the window
// goes on painting, and the close itself.
#include "studio/window/main_window.h"

#include "studio/app_settings.h"
#include "studio/panels/docks/run_monitor_dock.h"
#include "studio/project_session.h"
#include "studio/run_controller.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QStatusBar>

namespace kivo::studio {

namespace {

// What the close question says about the runs in progress, and what the status bar says while
// they stop.
struct StopQuestion {
    QString title;
    QString text;
    QString acceptText;
    QString stopping;
};

StopQuestion stopQuestion(bool study, const QString& pipeline) {
    if (!study)
        return {MainWindow::tr("Pipeline in Progress"),
                MainWindow::tr("The pipeline %1 is running. Stop it?").arg(pipeline),
                MainWindow::tr("Stop Pipeline"),
                MainWindow::tr("Stopping the pipeline %1\u2026").arg(pipeline)};
    if (pipeline.isEmpty())
        return {MainWindow::tr("Run in Progress"),
                MainWindow::tr("A run is in progress. Cancel it?"), MainWindow::tr("Cancel Run"),
                MainWindow::tr("Stopping the run\u2026")};
    return {MainWindow::tr("Runs in Progress"),
            MainWindow::tr("A run is in progress and the pipeline %1 is running. Stop both?")
                .arg(pipeline),
            MainWindow::tr("Stop Both"),
            MainWindow::tr("Stopping the run and the pipeline %1\u2026").arg(pipeline)};
}

// Makes an open question ask about what still runs.
void reword(QMessageBox* box, const StopQuestion& question) {
    box->setWindowTitle(question.title);
    box->setText(question.text);
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::AcceptRole)
            button->setText(question.acceptText);
    }
}

} // namespace

bool MainWindow::stopRunForClose() {
    return stopRuns(false);
}

bool MainWindow::stopRuns(bool pipelineToo) {
    // A close that comes while the runs are being stopped waits for that stop to end.
    if (stoppingRuns_)
        return false;
    const auto pipeline = [this, pipelineToo] {
        return pipelineToo && pipelineRunning_ ? pipelineName_ : QString();
    };
    const auto running = [this, &pipeline] {
        return runController_->isRunning() || !pipeline().isEmpty();
    };
    if (!running())
        return true;
    // A run that ends while the question is open leaves the question to what still runs; once
    // nothing does, it closes unanswered and what the user was closing goes on.
    QObject whileAsking;
    const auto followRuns = [this, &running, &pipeline] {
        if (!openQuestion_)
            return;
        if (running())
            reword(openQuestion_, stopQuestion(runController_->isRunning(), pipeline()));
        else
            openQuestion_->reject();
    };
    connect(runController_, &RunController::finished, &whileAsking, followRuns);
    connect(runController_, &RunController::failed, &whileAsking, followRuns);
    connect(this, &MainWindow::pipelineFinished, &whileAsking, followRuns);
    const StopQuestion question = stopQuestion(runController_->isRunning(), pipeline());
    const bool stop = confirm(question.title, question.text, question.acceptText);
    if (!running())
        return true;
    if (!stop)
        return false;

    // The runs stop in their own threads; the window waits for their ends in an event loop that
    // paints and keeps the runs' own messages coming, but takes no clicks or keys.
    const QScopedValueRollback<bool> stopping(stoppingRuns_, true);
    QEventLoop loop;
    const auto quitWhenStopped = [&loop, &running] {
        if (!running())
            loop.quit();
    };
    connect(runController_, &RunController::finished, &loop, quitWhenStopped);
    connect(runController_, &RunController::failed, &loop, quitWhenStopped);
    connect(this, &MainWindow::pipelineFinished, &loop, quitWhenStopped);
    const QString stoppingText = stopQuestion(runController_->isRunning(), pipeline()).stopping;
    statusBar()->showMessage(stoppingText);
    if (runController_->isRunning())
        runMonitorDock_->requestCancel();
    if (!pipeline().isEmpty())
        pipelineStop_->store(true);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // A run that completed all the same leaves its own message.
    if (statusBar()->currentMessage() == stoppingText)
        statusBar()->clearMessage();
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!stopRuns(true)) {
        event->ignore();
        return;
    }
    const QString root = session_->root();
    if (!maybeSave(openEditors())) {
        event->ignore();
        return;
    }
    AppSettings::saveWindowLayout(saveGeometry(), saveState(AppSettings::kLayoutVersion));
    AppSettings::setLastProject(root);
    event->accept();
}

} // namespace kivo::studio
