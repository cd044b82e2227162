/*
 * Builds the main window and routes signals between the project session, the run controller, the
 * docks, the document tabs and the welcome page. The constructor creates the parts first and
 * connects them afterwards, since the connections need the finished objects. Handlers for opening,
 * closing, scanning and running change what they must and then call updateTitle, updateActions or
 * updateStatus; the title and the status bar are worked out afresh from the session and the
 * current editor, so they do not depend on which event came first. Dialogs go through showError
 * and confirm, which obey one dialog policy.
 */
#include "studio/window/main_window.h"

#include "studio/app_settings.h"
#include "studio/editors/document_editor.h"
#include "studio/icons.h"
#include "studio/log_categories.h"
#include "studio/log_model.h"
#include "studio/panels/docks/output_dock.h"
#include "studio/panels/docks/properties_dock.h"
#include "studio/panels/docks/run_monitor_dock.h"
#include "studio/panels/docks/run_monitor_feed.h"
#include "studio/panels/explorer/explorer_dock.h"
#include "studio/plain_text.h"
#include "studio/project_session.h"
#include "studio/run_controller.h"
#include "studio/welcome_page.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>

namespace kivo::studio {

namespace {

// How long the end of a run stays in the status bar.
constexpr int kRunMessageMs = 8000;

} // namespace

MainWindow::MainWindow(LogModel* logModel, QWidget* parent)
    : QMainWindow(parent), logModel_(logModel) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowIcon(icons::application());
    setDockOptions(AnimatedDocks | AllowNestedDocks | AllowTabbedDocks);
    setDocumentMode(false);

    // Created before the docks, which take the session in their constructors.
    session_ = new ProjectSession(this);
    runController_ = new RunController(this);

    centralStack_ = new QStackedWidget(this);
    welcomePage_ = new WelcomePage(centralStack_);
    documentTabs_ = new QTabWidget(centralStack_);
    documentTabs_->setObjectName(QStringLiteral("documentTabs"));
    documentTabs_->setDocumentMode(true);
    documentTabs_->setTabsClosable(true);
    documentTabs_->setMovable(true);
    documentTabs_->setElideMode(Qt::ElideMiddle);
    // A stacked widget shows the first page added to it, so the window starts on the welcome page.
    centralStack_->addWidget(welcomePage_);
    centralStack_->addWidget(documentTabs_);
    setCentralWidget(centralStack_);

    createDocks();
    createActions();
    createStatusBar();
    // Needs the docks, the labels and the central widgets to exist, so it follows the steps that
    // create them.
    connectParts();

    // Captures the built-in arrangement before the user's stored one is applied; resetLayout
    // returns to it. Taken after restoreLayout, it would only record the user's own layout.
    defaultLayout_ = saveState(0);
    restoreLayout();
    updateTitle();
    updateActions();
    updateStatus();
}

// Only raises the stop flag and does not wait for the task, so closing the window is not held up.
MainWindow::~MainWindow() {
    // A pipeline's task outlives the window; its process does not.
    if (pipelineStop_)
        pipelineStop_->store(true);
}

void MainWindow::createDocks() {
    explorerDock_ = new ExplorerDock(session_, this);
    addDockWidget(Qt::LeftDockWidgetArea, explorerDock_);
    propertiesDock_ = new PropertiesDock(session_, this);
    addDockWidget(Qt::RightDockWidgetArea, propertiesDock_);
    outputDock_ = new OutputDock(session_, logModel_, this);
    addDockWidget(Qt::BottomDockWidgetArea, outputDock_);
    runMonitorDock_ = new RunMonitorDock(this);
    addDockWidget(Qt::BottomDockWidgetArea, runMonitorDock_);
    // Puts both docks in one tab group. The raise that follows keeps the output in front of the
    // run monitor.
    tabifyDockWidget(outputDock_, runMonitorDock_);
    outputDock_->raise();
    resizeDocks({explorerDock_, propertiesDock_}, {300, 300}, Qt::Horizontal);
    // One dock of the tabbed pair is enough, because both share the same height.
    resizeDocks({outputDock_}, {220}, Qt::Vertical);
}

// resetLayout walks this list to dock and show each entry, so a new dock has to be added here to
// be covered by that loop.
QList<QDockWidget*> MainWindow::docks() const {
    return {explorerDock_, propertiesDock_, outputDock_, runMonitorDock_};
}

void MainWindow::createStatusBar() {
    projectLabel_ = new QLabel(this);
    projectLabel_->setObjectName(QStringLiteral("projectLabel"));
    // The project's name and currency come from its manifest.
    projectLabel_->setTextFormat(Qt::PlainText);
    problemsLabel_ = new QLabel(this);
    problemsLabel_->setObjectName(QStringLiteral("problemsLabel"));
    editorStatusLabel_ = new QLabel(this);
    editorStatusLabel_->setObjectName(QStringLiteral("editorStatusLabel"));
    // Permanent widgets sit at the right in the order added and are not hidden by showMessage, so
    // they stay readable while a temporary message shows.
    statusBar()->addPermanentWidget(editorStatusLabel_);
    statusBar()->addPermanentWidget(problemsLabel_);
    statusBar()->addPermanentWidget(projectLabel_);
}

void MainWindow::connectParts() {
    connect(welcomePage_, &WelcomePage::newProjectRequested, this,
            &MainWindow::newProjectInteractive);
    connect(welcomePage_, &WelcomePage::openProjectRequested, this,
            &MainWindow::openProjectInteractive);
    // openProject returns the error text, and an empty one means success.
    connect(welcomePage_, &WelcomePage::openRecentRequested, this, [this](const QString& root) {
        const QString error = openProject(root);
        if (!error.isEmpty())
            showError(tr("Open Project"), error);
    });
    // A tab widget only reports the click on the close button; the tab stays until the window
    // closes it.
    connect(documentTabs_, &QTabWidget::tabCloseRequested, this, [this](int index) {
        closeEditor(qobject_cast<DocumentEditor*>(documentTabs_->widget(index)));
    });
    connect(documentTabs_, &QTabWidget::currentChanged, this, &MainWindow::onCurrentTabChanged);

    connect(session_, &ProjectSession::opened, this, &MainWindow::onProjectOpened);
    connect(session_, &ProjectSession::closed, this, [this] {
        refreshRunCombos();
        updateTitle();
        updateActions();
        updateStatus();
    });
    // The scan's message never takes the place of another one (a finished run's, a save's),
    // which keeps its full time; the end of the scan clears only its own.
    connect(session_, &ProjectSession::scanStarted, this, [this] {
        if (statusBar()->currentMessage().isEmpty())
            statusBar()->showMessage(tr("Scanning project…"));
    });
    connect(session_, &ProjectSession::scanFinished, this, [this] {
        // The text itself marks the message as the scan's own, so the wording here must stay equal
        // to the one shown when the scan starts.
        if (statusBar()->currentMessage() == tr("Scanning project…"))
            statusBar()->clearMessage();
        updateStatus();
        refreshRunCombos();
    });
    connect(session_, &ProjectSession::manifestChanged, this, &MainWindow::updateTitle);

    connect(explorerDock_, &ExplorerDock::openRequested, this, &MainWindow::openObject);
    connect(explorerDock_, &ExplorerDock::openJsonRequested, this, &MainWindow::openFile);
    // Moving through the explorer only changes what the properties dock shows; it does not open a
    // dock the user has closed.
    connect(explorerDock_, &ExplorerDock::currentPathChanged, propertiesDock_,
            &PropertiesDock::showPath);
    // An explicit request also brings the dock into view: show reopens a closed one, and raise
    // lifts it above others in its tab group.
    connect(explorerDock_, &ExplorerDock::propertiesRequested, this, [this](const QString& path) {
        propertiesDock_->showPath(path);
        propertiesDock_->show();
        propertiesDock_->raise();
    });
    connect(explorerDock_, &ExplorerDock::newObjectRequested, this,
            &MainWindow::newObjectInteractive);
    connect(explorerDock_, &ExplorerDock::newFolderRequested, this,
            &MainWindow::newFolderInteractive);
    connect(explorerDock_, &ExplorerDock::renameRequested, this, &MainWindow::renameInteractive);
    connect(explorerDock_, &ExplorerDock::duplicateRequested, this,
            &MainWindow::duplicateInteractive);
    connect(explorerDock_, &ExplorerDock::deleteRequested, this, &MainWindow::deleteInteractive);
    connect(outputDock_, &OutputDock::problemActivated, this, &MainWindow::openProblem);
    connect(explorerDock_, &ExplorerDock::runPlanRequested, this, &MainWindow::runInteractive);
    connect(explorerDock_, &ExplorerDock::pipelineRequested, this,
            &MainWindow::onPipelineRequested);

    // The run monitor follows the run first; the window's own handlers come after it.
    connectRunMonitor(runController_, runMonitorDock_, session_);
    // Qt calls slots in the order they were connected, so these lines have to stay below
    // connectRunMonitor.
    connect(runController_, &RunController::started, this, &MainWindow::onRunStarted);
    connect(runController_, &RunController::finished, this, &MainWindow::onRunFinished);
    connect(runController_, &RunController::failed, this, &MainWindow::onRunFailed);
    connect(runMonitorDock_, &RunMonitorDock::runLogRequested, this, &MainWindow::showLog);
    connect(runMonitorDock_, &RunMonitorDock::cancelRequested, this, &MainWindow::updateActions);

    // A folder (an open results view, or one that holds an open file) reports its changes as
    // a directory change.
    connect(&fileWatcher_, &QFileSystemWatcher::fileChanged, this,
            &MainWindow::onWatchedPathChanged);
    connect(&fileWatcher_, &QFileSystemWatcher::directoryChanged, this,
            &MainWindow::onWatchedPathChanged);
}

void MainWindow::onProjectOpened() {
    // Stored before the page is refreshed, because refreshRecent reads the settings back; the
    // other way round the project just opened would be missing from the list.
    AppSettings::addRecentProject(session_->root());
    AppSettings::setLastProject(session_->root());
    rebuildRecentMenu();
    welcomePage_->refreshRecent();
    updateTitle();
    updateActions();
    updateStatus();
}

void MainWindow::onCurrentTabChanged() {
    updateTitle();
    updateActions();
    updateStatus();
    // Without a current editor the two docks are left as they are and keep showing the last path.
    if (const DocumentEditor* editor = currentEditor()) {
        propertiesDock_->showPath(editor->filePath());
        explorerDock_->selectPath(editor->filePath());
    }
}

void MainWindow::onPipelineRequested(const QString& pipelineName) {
    // startPipeline can refuse for other reasons too; this message appears only when a pipeline is
    // in fact running.
    if (!startPipeline(pipelineName) && pipelineRunning_)
        showError(tr("Run Pipeline"), tr("A pipeline is already running."));
}

void MainWindow::onRunStarted(const QString& runPlan, const QString& runConfig) {
    // Makes both boxes show what is really running, also when the run was started from elsewhere,
    // such as the explorer. The match is exact, so "Daily" does not select "daily", and a name
    // that is not listed leaves its box unchanged.
    for (auto [box, name] : {std::pair{runPlanCombo_, runPlan}, {runConfigCombo_, runConfig}}) {
        const int index = box->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            box->setCurrentIndex(index);
    }
    updateActions();
}

void MainWindow::onRunFinished(const QString& resultsFolder, bool cancelled,
                               const QString& warning) {
    updateActions();
    // A cancelled run stops here: no rescan, no results view and no message.
    if (cancelled)
        return;
    session_->requestRescan();
    openFile(resultsFolder);
    // Shown last, so it replaces a scan message that the rescan may already have put up. The end
    // of the scan then finds a different text and leaves this one for its full time.
    statusBar()->showMessage(warning.isEmpty()
                                 ? tr("Run completed")
                                 : tr("Run completed — publishing failed, see the log"),
                             kRunMessageMs);
}

void MainWindow::onRunFailed(const QString& error) {
    // Comes before the error box, which blocks: the actions are already up to date while the box
    // is open.
    updateActions();
    showError(tr("Run Failed"), error);
}

// Builds the title from right to left: "Kivo Studio" becomes "Demo — Kivo Studio" with a project
// named Demo open, and "Curve[*] · Demo — Kivo Studio" with an editor titled Curve in front.
void MainWindow::updateTitle() {
    QString title = tr("Kivo Studio");
    if (session_->isOpen())
        title = session_->manifest().name + QStringLiteral(" — ") + title;
    const DocumentEditor* editor = currentEditor();
    if (editor)
        title = editor->title() + QStringLiteral("[*] · ") + title;
    // Qt replaces [*] with the modified mark or with nothing. The title is set first, because
    // setting the modified state on a title without [*] makes Qt print a warning.
    setWindowTitle(title);
    setWindowModified(editor && editor->isModified());
}

void MainWindow::updateStatus() {
    if (session_->isOpen()) {
        const ProjectManifest& manifest = session_->manifest();
        // The three values are filled in by one call, so a project name that contains "%2" is
        // shown as it is and not replaced by the currency.
        projectLabel_->setText(tr("%1 · %2 · %3")
                                   .arg(manifest.name, manifest.currency,
                                        manifest.valuationDate.toString(Qt::ISODate)));
        // Until the first scan ends the problem list says nothing about the project, and counting
        // it would show zero errors too early.
        if (session_->completedScans() == 0) {
            problemsLabel_->setText(tr("Scanning…"));
        } else {
            int errors = 0;
            int warnings = 0;
            for (const Problem& problem : session_->problems()) {
                // Each comparison adds 1 or 0; a problem of any other severity is left out of both
                // counts.
                errors += problem.severity == Problem::Severity::Error;
                warnings += problem.severity == Problem::Severity::Warning;
            }
            problemsLabel_->setText(tr("%n error(s)", nullptr, errors) + QStringLiteral(", ") +
                                    tr("%n warning(s)", nullptr, warnings));
        }
    } else {
        projectLabel_->setText(tr("No project"));
        problemsLabel_->clear();
    }
    const DocumentEditor* editor = currentEditor();
    editorStatusLabel_->setText(editor ? editor->statusText() : QString());
}

// Takes nine tenths of the available area, capped at 1600 by 1000: an area of 1920 by 1040 gives
// 1728 by 936 and then 1600 by 936. Multiplying before dividing matters, as 9 / 10 alone is 0 in
// integers. An invalid size gives 1440 by 900.
QSize MainWindow::computedSize(const QSize& availableArea) {
    const QSize size = availableArea.isValid()
                           ? QSize(availableArea.width() * 9 / 10, availableArea.height() * 9 / 10)
                           : QSize(1440, 900);
    return size.boundedTo(QSize(1600, 1000));
}

void MainWindow::restoreLayout() {
    const QByteArray geometry = AppSettings::windowGeometry();
    // Covers both a first start, with nothing stored, and stored data that Qt cannot use.
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        const QScreen* screen = this->screen();
        // Without a screen the default QSize is invalid, which selects the fixed fallback size.
        resize(computedSize(screen ? screen->availableSize() : QSize()));
    }
    // A state saved under another layout version is refused by restoreState, and the docks then
    // keep the built-in arrangement.
    const QByteArray state = AppSettings::windowState();
    if (!state.isEmpty())
        restoreState(state, AppSettings::kLayoutVersion);
}

void MainWindow::resetLayout() {
    AppSettings::clearWindowLayout();
    // The version must be the 0 passed to saveState in the constructor, or the state would be
    // refused.
    restoreState(defaultLayout_, 0);
    // Whatever the restored state holds, each dock ends up docked and visible.
    for (QDockWidget* dock : docks()) {
        dock->setFloating(false);
        dock->show();
    }
    outputDock_->raise();
    qCInfo(logStudio).noquote() << "Window layout reset to defaults";
}

void MainWindow::showError(const QString& title, const QString& text) {
    // Logged before the policy is checked, so the error leaves a trace even when no box may be
    // shown.
    qCWarning(logStudio).noquote() << title << "—" << text;
    if (dialogPolicy_ != DialogPolicy::Ask)
        return;
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    showQuotedLabels(&box);
    box.exec();
}

// Asks the user and returns true only when the accepting button was clicked. When the policy is
// not to ask, AcceptAll answers yes and any other value answers no.
bool MainWindow::confirm(const QString& title, const QString& text, const QString& acceptText) {
    if (dialogPolicy_ != DialogPolicy::Ask)
        return dialogPolicy_ == DialogPolicy::AcceptAll;
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Cancel, this);
    // Points openQuestion_ at the box only while it exists. It is declared after the box and so
    // destroyed before it, which puts the earlier value back before the pointer could dangle, also
    // when questions are nested.
    const QScopedValueRollback<QMessageBox*> asking(openQuestion_, &box);
    // Pressing Enter straight away must not confirm, so Cancel is the default.
    box.setDefaultButton(QMessageBox::Cancel);
    const QPushButton* accept = box.addButton(acceptText, QMessageBox::AcceptRole);
    showQuotedLabels(&box);
    box.exec();
    // Escape or closing the box counts as Cancel, so the result is false.
    return box.clickedButton() == accept;
}

bool MainWindow::saveScreenshot(const QString& path) {
    // grab renders the widget itself and not the screen, so windows lying over it do not appear in
    // the picture. The image format follows from the file's suffix.
    const bool written = grab(rect()).save(path);
    qCInfo(logStudio).noquote() << (written ? "Saved screenshot" : "Failed to save screenshot")
                                << path;
    return written;
}

} // namespace kivo::studio
