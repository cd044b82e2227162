// The main window's menus, toolbars and run bar, and the enabled state of their actions.
#include "studio/window/main_window.h"

#include "core/object_type_registry.h"
#include "core/project_layout.h"
#include "studio/app_settings.h"
#include "studio/editors/document_editor.h"
#include "studio/icons.h"
#include "studio/panels/dialogs/about_dialog.h"
#include "studio/panels/dialogs/options_dialog.h"
#include "studio/panels/docks/output_dock.h"
#include "studio/panels/docks/run_monitor_dock.h"
#include "studio/panels/explorer/explorer_dock.h"
#include "studio/platform.h"
#include "studio/project_session.h"
#include "studio/run_controller.h"
#include "studio/welcome_page.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>

namespace kivo::studio {

namespace {

using icons::Action;

// Parses the text in the platform's native notation. Callers pass it through `tr()`, so a
// translation can supply key names in its own language.
QKeySequence shortcut(const QString& text) {
    return QKeySequence::fromString(text, QKeySequence::NativeText);
}

// The menu creates and owns the action, so the returned pointer lives as long as the menu does. An
// entry given no `keys` gets an empty sequence, which means no shortcut.
QAction* menuEntry(QMenu* menu, const QString& text, const QKeySequence& keys = {},
                   const QIcon& icon = {}) {
    QAction* action = menu->addAction(icon, text);
    action->setShortcut(keys);
    return action;
}

// The new-object actions of the Objects toolbar, in its order, with their icons.
constexpr std::pair<ObjectKind, Action> kToolbarObjects[] = {
    {ObjectKind::Product, Action::NewProduct},
    {ObjectKind::MortalityTable, Action::NewMortalityTable},
    {ObjectKind::Table, Action::NewTable},
    {ObjectKind::Scenario, Action::NewScenario},
    {ObjectKind::RunPlan, Action::NewRunPlan},
    {ObjectKind::RunConfig, Action::NewRunConfig},
};

// The size policy fixes the width at 14 characters plus an icon, whatever the items are. Refilling
// a box with longer names therefore doesn't shift the rest of the run bar.
QComboBox* runBarBox(const QString& objectName, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(objectName);
    box->setMinimumContentsLength(14);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

} // namespace

// Builds the actions and connects them, then fills `projectActions_`. The session and the docks
// must exist before this runs: `docks()` is walked for the View menu, and `session_`,
// `explorerDock_` and `runMonitorDock_` are used directly as receivers. Handlers look up the
// current editor and the project root when they are triggered, so nothing has to be reconnected
// when a tab or project changes.
void MainWindow::createActions() {
    // The project actions are listed in a fixed order, whatever the order of the menus.
    QList<QAction*> sectionActions;
    // Collected while the toolbar is built, because `projectActions_` is put together at the end
    // of this method.
    QList<QAction*> toolbarObjectActions;

    // File
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* newProject = menuEntry(file, tr("&New Project…"), shortcut(tr("Ctrl+Shift+N")),
                                    icons::action(Action::NewProject));
    QAction* openProject = menuEntry(file, tr("&Open Project…"), QKeySequence::Open,
                                     icons::action(Action::OpenProject));
    // Stays empty until `rebuildRecentMenu` fills it at the end of this method.
    recentMenu_ = file->addMenu(tr("Open &Recent"));
    QAction* closeProject = menuEntry(file, tr("&Close Project"));
    file->addSeparator();
    // The submenu's own `menuAction()` goes into `projectActions_`, so disabling that one action
    // closes off the whole submenu and its entries need no state of their own.
    newObjectMenu_ = file->addMenu(tr("New &Object"));
    for (ObjectKind kind : ObjectTypeRegistry::creatableKinds()) {
        QAction* action = newObjectMenu_->addAction(icons::forKind(kind),
                                                    displayName(kind) + QStringLiteral("…"));
        connect(action, &QAction::triggered, this,
                [this, kind] { newObjectInDefaultFolder(kind); });
    }
    file->addSeparator();
    // The save and close-tab actions are members, not project actions, because `updateActions`
    // derives their state from the open editors.
    saveAction_ = menuEntry(file, tr("&Save"), QKeySequence::Save, icons::action(Action::Save));
    saveAllAction_ = menuEntry(file, tr("Save A&ll"), shortcut(tr("Ctrl+Alt+S")),
                               icons::action(Action::SaveAll));
    closeTabAction_ = menuEntry(file, tr("Close &Tab"), QKeySequence::Close);
    closeAllTabsAction_ = menuEntry(file, tr("Close All Tabs"));
    file->addSeparator();
    QAction* options = menuEntry(file, tr("&Options…"), QKeySequence::Preferences);
    // On macOS the menu role moves the entry into the application menu. The roles set on Exit,
    // About and About Qt below do the same.
    options->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    QAction* exit = menuEntry(file, tr("E&xit"), QKeySequence::Quit);
    exit->setMenuRole(QAction::QuitRole);

    connect(newProject, &QAction::triggered, this, &MainWindow::newProjectInteractive);
    connect(openProject, &QAction::triggered, this, &MainWindow::openProjectInteractive);
    connect(closeProject, &QAction::triggered, this, &MainWindow::closeProject);
    connect(saveAction_, &QAction::triggered, this, [this] { saveEditor(currentEditor()); });
    connect(saveAllAction_, &QAction::triggered, this, &MainWindow::saveAll);
    connect(closeTabAction_, &QAction::triggered, this, [this] { closeEditor(currentEditor()); });
    connect(closeAllTabsAction_, &QAction::triggered, this, &MainWindow::closeAllEditors);
    connect(options, &QAction::triggered, this, &MainWindow::showOptions);
    // Exit closes the window instead of quitting the application, so `closeEvent` still stops the
    // runs, offers to save edits and stores the layout.
    connect(exit, &QAction::triggered, this, &QWidget::close);

    // Edit
    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    QAction* find = menuEntry(edit, tr("&Find in Project…"), shortcut(tr("Ctrl+Shift+F")),
                              icons::action(Action::Find));
    connect(find, &QAction::triggered, explorerDock_, &ExplorerDock::focusFilter);

    // View
    QMenu* view = menuBar()->addMenu(tr("&View"));
    // The order must match `ExplorerDock::Section`, because `showExplorerSection` casts the index
    // straight to that type. Reordering the titles alone would make entries open the wrong
    // section.
    const QString sectionTitles[] = {tr("Files"), tr("Model Components"), tr("Data Inputs"),
                                     tr("Project Objects")};
    for (int section = 0; section < 4; ++section) {
        // Shortcuts count from 1 while sections count from 0: section 0, Files, gets Ctrl+1 and
        // section 3, Project Objects, gets Ctrl+4.
        QAction* action =
            menuEntry(view, sectionTitles[section], shortcut(tr("Ctrl+%1").arg(section + 1)));
        connect(action, &QAction::triggered, this,
                [this, section] { showExplorerSection(section); });
        sectionActions.append(action);
    }
    view->addSeparator();
    // These checkable actions belong to the docks, and Qt keeps their check marks in step with
    // each dock's visibility. They aren't project actions, so docks can be toggled with no project
    // open.
    for (QDockWidget* dock : docks())
        view->addAction(dock->toggleViewAction());
    view->addSeparator();
    QAction* problems = menuEntry(view, tr("&Problems"), shortcut(tr("Ctrl+Shift+M")));
    QAction* log = menuEntry(view, tr("&Log"), shortcut(tr("Ctrl+Shift+L")));
    connect(problems, &QAction::triggered, this, &MainWindow::showProblems);
    connect(log, &QAction::triggered, this, &MainWindow::showLog);
    view->addSeparator();
    QAction* resetLayout = menuEntry(view, tr("&Reset Layout"));
    connect(resetLayout, &QAction::triggered, this, &MainWindow::resetLayout);

    // Project
    QMenu* project = menuBar()->addMenu(tr("&Project"));
    QAction* refresh =
        menuEntry(project, tr("&Refresh"), QKeySequence::Refresh, icons::action(Action::Refresh));
    QAction* validate = menuEntry(project, tr("&Validate"), shortcut(tr("Ctrl+Shift+B")),
                                  icons::action(Action::Validate));
    QAction* importModelPoints =
        menuEntry(project, tr("&Import Model Points…"), {}, icons::action(Action::Import));
    QAction* importMortality = menuEntry(project, tr("Import SOA &Mortality Tables…"), {},
                                         icons::forKind(ObjectKind::MortalityTable));
    QAction* settings =
        menuEntry(project, tr("Project &Settings"), {}, icons::action(Action::Settings));
    project->addSeparator();
    QAction* reveal = menuEntry(project, platform::revealActionText());
    QAction* copyPath = menuEntry(project, tr("Copy Project Path"));
    connect(refresh, &QAction::triggered, session_, &ProjectSession::requestRescan);
    connect(importModelPoints, &QAction::triggered, this,
            &MainWindow::importModelPointsInteractive);
    connect(importMortality, &QAction::triggered, this,
            &MainWindow::importMortalityTablesInteractive);
    // Validate makes the same rescan request as Refresh, then brings up the problem list.
    connect(validate, &QAction::triggered, this, [this] {
        session_->requestRescan();
        showProblems();
    });
    // The manifest opens as an ordinary editor tab. This handler and the two below use the
    // session's root without checking it. They rely on `updateActions` disabling their actions
    // while no project is open.
    connect(settings, &QAction::triggered, this, [this] {
        openFile(QDir(session_->root()).filePath(ProjectLayout::manifestFileName()));
    });
    connect(reveal, &QAction::triggered, this,
            [this] { platform::revealInFileManager(session_->root()); });
    connect(copyPath, &QAction::triggered, this, [this] {
        QApplication::clipboard()->setText(QDir::toNativeSeparators(session_->root()));
    });

    // Run
    QMenu* run = menuBar()->addMenu(tr("&Run"));
    runStudyAction_ =
        menuEntry(run, tr("&Run Study…"), shortcut(tr("F9")), icons::action(Action::Run));
    cancelRunAction_ = menuEntry(run, tr("&Cancel Run"), shortcut(tr("Shift+F9")),
                                 icons::action(Action::CancelRun));
    run->addSeparator();
    QAction* showRunMonitor =
        menuEntry(run, tr("Show Run &Monitor"), {}, icons::action(Action::RunMonitor));
    connect(runStudyAction_, &QAction::triggered, this, [this] { runInteractive({}); });
    // Cancelling goes through the monitor dock, as it does in `stopRuns`, and not straight to the
    // run controller. `updateActions` asks the same dock whether a cancel was already requested.
    connect(cancelRunAction_, &QAction::triggered, runMonitorDock_, &RunMonitorDock::requestCancel);
    // Showing the dock isn't enough when it is tabbed behind another one; `raise` brings its tab
    // to the front.
    connect(showRunMonitor, &QAction::triggered, this, [this] {
        runMonitorDock_->show();
        runMonitorDock_->raise();
    });

    // Help
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    QAction* about = menuEntry(help, tr("&About Kivo Studio"));
    about->setMenuRole(QAction::AboutRole);
    QAction* aboutQt = menuEntry(help, tr("About &Qt"));
    aboutQt->setMenuRole(QAction::AboutQtRole);
    connect(about, &QAction::triggered, this, [this] {
        AboutDialog dialog(this);
        dialog.exec();
    });
    connect(aboutQt, &QAction::triggered, qApp, &QApplication::aboutQt);

    // Toolbars
    QToolBar* main = addIconToolBar(tr("Main"), QStringLiteral("MainToolBar"));
    // The toolbar shares the menu's action objects, so one `setEnabled` call covers both places.
    main->addActions({newProject, openProject});
    main->addSeparator();
    main->addActions({saveAction_, saveAllAction_});
    main->addSeparator();
    main->addActions({refresh, validate, find});

    QToolBar* objects = addIconToolBar(tr("Objects"), QStringLiteral("ObjectsToolBar"));
    // These are separate actions from the New Object submenu's, with their own icons and text.
    // Disabling the submenu doesn't reach them, so they are gathered for `projectActions_` as
    // well.
    for (auto [kind, icon] : kToolbarObjects) {
        QAction* action =
            objects->addAction(icons::action(icon), tr("New %1…").arg(displayName(kind)));
        action->setToolTip(tr("New %1").arg(displayName(kind)));
        connect(action, &QAction::triggered, this,
                [this, kind] { newObjectInDefaultFolder(kind); });
        toolbarObjectActions.append(action);
    }
    objects->addSeparator();
    objects->addAction(importModelPoints);
    QAction* editProperties =
        objects->addAction(icons::action(Action::EditProperties), tr("Edit Properties"));
    editProperties->setToolTip(tr("Edit the selected object's properties"));
    connect(editProperties, &QAction::triggered, this, &MainWindow::editProperties);

    QToolBar* runBar = addIconToolBar(tr("Run"), QStringLiteral("RunToolBar"));
    runBar->addWidget(new QLabel(tr(" Run plan "), runBar));
    runPlanCombo_ = runBarBox(QStringLiteral("runPlanCombo"), runBar);
    runBar->addWidget(runPlanCombo_);
    runBar->addWidget(new QLabel(tr("  Configuration "), runBar));
    runConfigCombo_ = runBarBox(QStringLiteral("runConfigCombo"), runBar);
    runBar->addWidget(runConfigCombo_);
    // Not the same action as Run Study: this one starts from the two boxes through
    // `runFromToolbar`, while the menu entry calls `runInteractive` directly.
    QAction* runAction = runBar->addAction(icons::action(Action::Run), tr("Run"));
    runAction->setToolTip(
        tr("Run the selected run plan with the selected configuration (F5 in the run bar)"));
    connect(runAction, &QAction::triggered, this, &MainWindow::runFromToolbar);
    // `updateActions` sets only `runStudyAction_`; the toolbar's Run copies its enabled state from
    // here. `changed` also fires for other properties, and then the copy simply sets the same
    // value again.
    connect(runStudyAction_, &QAction::changed, runAction,
            [this, runAction] { runAction->setEnabled(runStudyAction_->isEnabled()); });
    runBar->addAction(cancelRunAction_);
    runBar->addSeparator();
    runBar->addAction(showRunMonitor);

    // Everything listed here is enabled exactly while a project is open. A new action that needs a
    // project must be added, or it stays enabled without one. New Project, Open Project, Options
    // and the layout entries are left out because they work without a project.
    projectActions_ = sectionActions;
    projectActions_ << closeProject << find << refresh << validate << settings << reveal << copyPath
                    << newObjectMenu_->menuAction() << importModelPoints << importMortality;
    projectActions_ << toolbarObjectActions << editProperties;

    rebuildRecentMenu();
}

// `saveState` identifies toolbars by object name, and `closeEvent` stores that state. Each bar
// needs a unique, stable name; renaming one loses its saved position.
QToolBar* MainWindow::addIconToolBar(const QString& title, const QString& objectName) {
    QToolBar* bar = addToolBar(title);
    bar->setObjectName(objectName);
    bar->setIconSize(QSize(22, 22));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return bar;
}

// The registry's default folder is relative to the project, so the session turns it into an
// absolute path first.
void MainWindow::newObjectInDefaultFolder(ObjectKind kind) {
    newObjectInteractive(kind, session_->absolutePath(ObjectTypeRegistry::defaultFolder(kind)));
}

// Opens the object selected in the explorer, and does nothing when the selection has no path.
void MainWindow::editProperties() {
    const QString path = explorerDock_->currentPath();
    if (!path.isEmpty())
        openObject(path);
}

// A direct start needs both boxes filled. With a plan chosen but no configuration, it falls back
// to `runInteractive` with an empty plan name, so the chosen plan isn't passed on.
void MainWindow::runFromToolbar() {
    if (!runPlanCombo_->currentText().isEmpty() && !runConfigCombo_->currentText().isEmpty())
        startRun(runPlanCombo_->currentText(), runConfigCombo_->currentText());
    else
        runInteractive({});
}

// `openProject` returns an empty string on success. After an error the root is removed from the
// settings before the menu is rebuilt, since the rebuild reads the list from there.
void MainWindow::openRecentProject(const QString& projectRoot) {
    const QString error = openProject(projectRoot);
    if (error.isEmpty())
        return;
    showError(tr("Open Project"), error);
    AppSettings::removeRecentProject(projectRoot);
    rebuildRecentMenu();
}

// `section` must be a valid `ExplorerDock::Section` value, as the cast doesn't check it. The View
// menu passes 0 to 3.
void MainWindow::showExplorerSection(int section) {
    explorerDock_->show();
    explorerDock_->raise();
    explorerDock_->setCurrentSection(ExplorerDock::Section(section));
}

void MainWindow::showProblems() {
    outputDock_->show();
    outputDock_->showProblems();
}

void MainWindow::showLog() {
    outputDock_->show();
    outputDock_->showLog();
}

// A layout reset takes effect as soon as the dialog signals it, even if the dialog is then
// cancelled. The welcome page refreshes only on acceptance, but the recent menu is rebuilt either
// way.
void MainWindow::showOptions() {
    OptionsDialog dialog(this);
    connect(&dialog, &OptionsDialog::layoutResetRequested, this, &MainWindow::resetLayout);
    if (dialog.exec() == QDialog::Accepted)
        welcomePage_->refreshRecent();
    rebuildRecentMenu();
}

// Rebuilds the menu from the settings. `clear` deletes the old entries, so no pointer to one may
// be kept across a call.
void MainWindow::rebuildRecentMenu() {
    recentMenu_->clear();
    const QStringList roots = AppSettings::recentProjects();
    for (const QString& root : roots) {
        QAction* action = recentMenu_->addAction(QDir::toNativeSeparators(root));
        // A folder that is no longer a project root stays listed but greyed out. This is checked
        // only when the menu is built; a root that goes bad later is dropped by
        // `openRecentProject` when opening it fails.
        action->setEnabled(ProjectLayout::isProjectRoot(root));
        connect(action, &QAction::triggered, this, [this, root] { openRecentProject(root); });
    }
    if (!roots.isEmpty())
        recentMenu_->addSeparator();
    QAction* clear = recentMenu_->addAction(tr("Clear Recent Projects"));
    clear->setEnabled(!roots.isEmpty());
    // The settings are cleared first, because the rebuild reads them back.
    connect(clear, &QAction::triggered, this, [this] {
        AppSettings::clearRecentProjects();
        rebuildRecentMenu();
        welcomePage_->refreshRecent();
    });
}

// Recomputes every state from scratch, so it can be called at any time after construction and
// repeated calls do no harm. It has to run after a change to the project, the tabs, an editor's
// modified state or a run.
void MainWindow::updateActions() {
    const bool open = session_->isOpen();
    for (QAction* action : std::as_const(projectActions_))
        action->setEnabled(open);

    const DocumentEditor* current = currentEditor();
    const QList<DocumentEditor*> editors = openEditors();
    // With no current tab the null check ends the test, leaving Save disabled.
    saveAction_->setEnabled(current && current->canSave() && current->isModified());
    // One modified editor in any tab is enough; with no editors the result is false.
    saveAllAction_->setEnabled(std::any_of(
        editors.begin(), editors.end(), [](const DocumentEditor* e) { return e->isModified(); }));
    closeTabAction_->setEnabled(current != nullptr);
    closeAllTabsAction_->setEnabled(documentTabs_->count() > 0);

    // This covers study runs only. `pipelineRunning_` isn't consulted, so a running pipeline
    // doesn't disable Run Study.
    const bool running = runController_->isRunning();
    runStudyAction_->setEnabled(open && !running);
    // Goes off once a cancel has been requested, although the run may still be winding down, so
    // the request isn't repeated.
    cancelRunAction_->setEnabled(running && !runMonitorDock_->isCancelRequested());

    // The welcome page shows whenever no tab is open, even with a project loaded. The casts give
    // both branches of the conditional one common pointer type, which it needs to compile.
    centralStack_->setCurrentWidget(documentTabs_->count() > 0
                                        ? static_cast<QWidget*>(documentTabs_)
                                        : static_cast<QWidget*>(welcomePage_));
}

} // namespace kivo::studio
