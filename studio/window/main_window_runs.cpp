// The window's study and pipeline runs, and the run bar's lists.
#include "studio/window/main_window.h"

#include "core/object_kind.h"
#include "pipelines/run_pipeline.h"
#include "studio/editors/document_editor.h"
#include "studio/icons.h"
#include "studio/log_categories.h"
#include "studio/panels/dialogs/run_dialog.h"
#include "studio/project_session.h"
#include "studio/run_controller.h"

#include <QComboBox>
#include <QDir>
#include <QFutureWatcher>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace kivo::studio {

namespace {

using PipelineOutcome = Outcome<storage::PipelineReport>;

// Fills `box` with the names of the scan's objects of `kind` (duplicates kept), sorted without
// regard to case, keeping the selected text when it is still there; emits no change signal.
void refill(QComboBox* box, ObjectKind kind, const ScanResult& scan) {
    // Must be read before clear(), which wipes the current text.
    const QString remembered = box->currentText();
    QStringList names;
    for (const IndexedObject& object : scan.objects) {
        if (object.type.kind == kind)
            names.append(object.type.name);
    }
    // Names that differ only in case, such as Base and base, compare as equal; the stable sort
    // then keeps them in the scan's order.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    // Lives to the end of the function, so clearing, filling and reselecting are all silent.
    const QSignalBlocker blocker(box);
    box->clear();
    const QIcon icon = icons::forKind(kind);
    for (const QString& name : names)
        box->addItem(icon, name);
    // The match respects case, so a remembered Base is not replaced by base. If the name is gone,
    // the box keeps whatever selection refilling gave it.
    if (const int index = box->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
        index >= 0)
        box->setCurrentIndex(index);
}

} // namespace

// Returns false if nothing was started, whether for lack of a project, a run in progress, a
// refused save or a refusal by the controller. Edits are saved first because the run receives only
// the root and two names, not the text in the editors.
bool MainWindow::startRun(const QString& runPlan, const QString& runConfig) {
    if (!session_->isOpen() || runController_->isRunning())
        return false;
    if (!maybeSave(openEditors()))
        return false;
    return runController_->start(session_->root(), runPlan, runConfig);
}

void MainWindow::runInteractive(const QString& runPlan) {
    if (!session_->isOpen())
        return;
    // startRun makes the same test but fails silently; testing here tells the user before the
    // dialog is filled in.
    if (runController_->isRunning()) {
        showError(tr("Run Study"), tr("A run is already in progress."));
        return;
    }
    RunDialog dialog(session_, runPlan, this);
    if (dialog.exec() == QDialog::Accepted)
        startRun(dialog.runPlan(), dialog.runConfig());
}

// Runs the pipeline on a worker thread and returns at once; the result arrives later in
// onPipelineDone. False means that nothing was started.
bool MainWindow::startPipeline(const QString& pipelineName) {
    if (!session_->isOpen() || pipelineRunning_)
        return false;
    if (!maybeSave(openEditors()))
        return false;
    // Stays set until onPipelineDone clears it, which keeps a second pipeline from starting in
    // between.
    pipelineRunning_ = true;
    pipelineName_ = pipelineName;
    statusBar()->showMessage(tr("Running pipeline %1\u2026").arg(pipelineName));
    qCInfo(logStudio).noquote() << "Pipeline started:" << pipelineName;
    auto* watcher = new QFutureWatcher<PipelineOutcome>(this);
    const QString root = session_->root();
    // Connected before setFuture, so that even a task that ends at once is heard. The root is
    // captured by value because another project may be open by the time the pipeline ends.
    connect(watcher, &QFutureWatcher<PipelineOutcome>::finished, this,
            [this, watcher, pipelineName, root] {
                watcher->deleteLater();
                onPipelineDone(watcher->result(), pipelineName, root);
            });
    // Each pipeline gets a new flag, so a stop meant for an earlier one cannot reach this one. The
    // window and the worker share it.
    pipelineStop_ = std::make_shared<std::atomic_bool>(false);
    storage::RunnerWatch watch;
    watch.stop = pipelineStop_;
    // The task holds copies and no pointer to the window, so it does not touch window state from
    // the worker thread.
    const QFuture<PipelineOutcome> task = QtConcurrent::run(
        [root, pipelineName, watch] { return storage::runPipeline(root, pipelineName, watch); });
    watcher->setFuture(task);
    return true;
}

// Every way out emits pipelineFinished once. Its true means that the pipeline ended with a report,
// even if that report says no output was written.
void MainWindow::onPipelineDone(const PipelineOutcome& result, const QString& pipelineName,
                                const QString& projectRoot) {
    // Cleared before anything is shown or emitted, so that a listener to pipelineFinished can
    // start the next pipeline.
    pipelineRunning_ = false;
    // Both conditions are needed: a pipeline that still completed after the stop request is
    // reported like any other.
    if (!result && pipelineStop_->load()) {
        // Stopped because the window closes: nobody is left to read an error box.
        qCInfo(logStudio).noquote() << "Pipeline stopped:" << pipelineName;
        emit pipelineFinished(false, QString());
        return;
    }
    if (!result) {
        qCWarning(logStudio).noquote() << "Pipeline failed:" << result.error;
        statusBar()->showMessage(tr("Pipeline %1 failed").arg(pipelineName), 8000);
        showError(tr("Pipeline Failed"), result.error);
        emit pipelineFinished(false, QString());
        return;
    }
    const QString reportFile =
        QDir(result->runFolder).filePath(QStringLiteral("control_report.json"));
    qCInfo(logStudio).noquote() << "Pipeline" << pipelineName << "-" << result->outcome;
    statusBar()->showMessage(
        result->written
            ? tr("Pipeline %1: output written").arg(pipelineName)
            : tr("Pipeline %1: output NOT written \u2014 see the report").arg(pipelineName),
        8000);
    if (session_->root() != projectRoot) {
        // Its project was closed while it ran: the report belongs in no other project's tabs,
        // and no other project has changed.
        qCInfo(logStudio).noquote()
            << "Report of pipeline" << pipelineName
            << "whose project is closed:" << QDir::toNativeSeparators(reportFile);
        emit pipelineFinished(true, reportFile);
        return;
    }
    session_->requestRescan();
    openFile(reportFile);
    // Emitted last, so that listeners find the report already opened and the rescan requested.
    emit pipelineFinished(true, reportFile);
}

// Both boxes are filled from the session's current scan result, and each keeps its own selection
// if that name is still in it.
void MainWindow::refreshRunCombos() {
    refill(runPlanCombo_, ObjectKind::RunPlan, session_->scanResult());
    refill(runConfigCombo_, ObjectKind::RunConfig, session_->scanResult());
}

} // namespace kivo::studio
