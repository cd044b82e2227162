#pragma once

#include "core/object_kind.h"
#include "core/object_type_registry.h"
#include "core/outcome.h"
#include "core/project_manifest.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QList>
#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QAction;
class QCloseEvent;
class QComboBox;
class QDockWidget;
class QLabel;
class QMenu;
class QMessageBox;
class QStackedWidget;
class QTabWidget;
class QToolBar;

namespace kivo::storage {
struct PipelineReport;
} // namespace kivo::storage

namespace kivo::studio {

class DocumentEditor;
class ExplorerDock;
class LogModel;
class OutputDock;
class ProjectSession;
class PropertiesDock;
class RunController;
class RunMonitorDock;
class WelcomePage;

// The studio's one top-level window. It owns the open project (the session), the study runner,
// the explorer, properties, output and run monitor docks, the welcome page and the tabs of open
// editors, and carries out every command of its menus, toolbars and docks.
//
// The window's own parts live in main_window.cpp (construction, docks, layout, status, the two
// prompts), main_window_closing.cpp (stopping runs, closing), main_window_actions.cpp (menus,
// toolbars, run bar, enabled states) and main_window_tabs.cpp (editor tabs, saving, watching open
// files); the commands live in main_window_project_commands.cpp, main_window_object_commands.cpp,
// main_window_imports.cpp and main_window_runs.cpp. GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Whether the window talks to the user or answers its own questions: Ask shows the error
    // box and the prompts; AcceptAll only logs errors, answers yes and saves modified editors;
    // DeclineAll only logs errors, answers no and leaves edits unsaved. Forms open as JSON
    // under both of the latter.
    enum class DialogPolicy : qint32 { Ask = 0, AcceptAll = 1, DeclineAll = 2 };

    // `logModel` is not owned and must outlive the window.
    explicit MainWindow(LogModel* logModel, QWidget* parent = nullptr);
    ~MainWindow() override;

    ProjectSession* projectSession() const { return session_; }
    RunController* runController() const { return runController_; }
    ExplorerDock* explorerDock() const { return explorerDock_; }
    PropertiesDock* propertiesDock() const { return propertiesDock_; }
    OutputDock* outputDock() const { return outputDock_; }
    RunMonitorDock* runMonitorDock() const { return runMonitorDock_; }
    QTabWidget* documentTabs() const { return documentTabs_; }
    DialogPolicy dialogPolicy() const { return dialogPolicy_; }
    void setDialogPolicy(DialogPolicy policy) { dialogPolicy_ = policy; }

    // --- Window: prompts, title, status, layout, closing ---------------------------------
    // Logs "<title> — <text>" as a warning; shows a warning box only under Ask.
    void showError(const QString& title, const QString& text);
    // A question with Cancel (the default) and a button of `acceptText`; answered without
    // asking under AcceptAll (yes) and DeclineAll (no).
    bool confirm(const QString& title, const QString& text, const QString& acceptText);
    // Asks to cancel a study run in progress and waits for it, painting meanwhile; true when
    // none runs any more.
    bool stopRunForClose();
    void updateTitle();
    void updateStatus();
    void restoreLayout();
    void resetLayout();
    // The size of a window without a saved geometry: 9/10 of the screen's available area
    // (1440 x 900 without a screen, an invalid size), at most 1600 x 1000.
    static QSize computedSize(const QSize& availableArea);
    // Renders the whole window into an image file; the format follows the suffix.
    bool saveScreenshot(const QString& path);

    // --- Menus, toolbars and run bar --------------------------------------------------------
    void updateActions();
    void rebuildRecentMenu();
    void runFromToolbar();

    // --- Editor tabs ------------------------------------------------------------------------
    // Opens a file, or a study results folder, in its tab, or makes its open tab current.
    // Null, after the error box, for anything else.
    DocumentEditor* openFile(const QString& path);
    DocumentEditor* editorFor(const QString& path) const;
    DocumentEditor* currentEditor() const;
    QList<DocumentEditor*> openEditors() const;
    // False when the user kept the tab open.
    bool closeEditor(DocumentEditor* editor);
    // Closes every tab after the unsaved-changes prompt; nothing when it was cancelled.
    void closeAllEditors();
    // True when there was nothing to do or the save succeeded.
    bool saveEditor(DocumentEditor* editor);
    // True when every modified editor was saved.
    bool saveAll();
    // The unsaved-changes prompt over `editors`; false when the operation that asked must not
    // go on.
    bool maybeSave(const QList<DocumentEditor*>& editors);
    // Makes the file watcher hold what the open editors need, for as long as each lives: its
    // path while that exists, and the nearest existing folder above it, whose change tells
    // when a file that was removed or replaced (which the watcher then drops) is back. Returns
    // the editors whose path it has started watching.
    QList<DocumentEditor*> watchOpenEditors();
    // After the studio itself renamed or moved `oldPath` (a file or a folder) to `newPath`:
    // every open editor of that file or of a file under that folder follows it to its new path,
    // is reloaded and watched there, and its tab shows the new title and path.
    void followMovedPath(const QString& oldPath, const QString& newPath);

    // --- Project commands -------------------------------------------------------------------
    void newProjectInteractive();
    void openProjectInteractive();
    Outcome<QString> createProject(const QString& parentFolder, const QString& folderName,
                                   const ProjectManifest& manifest);
    // A project root, or a folder or file inside a project; the error text, empty on success.
    QString openProject(const QString& path);
    // True when no project is open any more.
    bool closeProject();

    // --- Object commands --------------------------------------------------------------------
    void openObject(const QString& path);
    void newObjectInteractive(ObjectKind kind, const QString& folder);
    Outcome<QString> createObject(ObjectKind kind, const QString& folder, const QString& name);
    void newFolderInteractive(const QString& parentFolder);
    void renameInteractive(const QString& path);
    void duplicateInteractive(const QString& path);
    void deleteInteractive(const QString& path);
    // `relativePath` is project-relative; `line` 1-based, or 0 for none.
    void openProblem(const QString& relativePath, int line);

    // --- Imports ----------------------------------------------------------------------------
    void importModelPointsInteractive();
    Outcome<QString> importModelPoints(const QString& sourcePath);
    void importMortalityTablesInteractive();
    Outcome<QString> importMortalityTables(const QStringList& files, const QString& tableName);

    // --- Study and pipeline runs ------------------------------------------------------------
    bool startRun(const QString& runPlan, const QString& runConfig);
    void runInteractive(const QString& runPlan);
    bool startPipeline(const QString& pipelineName);
    void refreshRunCombos();
    bool isPipelineRunning() const { return pipelineRunning_; }

signals:
    // `reportFile` is the absolute path of the run's control report, empty when it failed.
    void pipelineFinished(bool ok, const QString& reportFile);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Construction (main_window.cpp).
    void createDocks();
    void createStatusBar();
    // The explorer, properties, output and run monitor docks, in this order.
    QList<QDockWidget*> docks() const;
    void connectParts();

    // Handlers of the session and the run controller (main_window.cpp).
    void onProjectOpened();
    void onCurrentTabChanged();
    void onRunStarted(const QString& runPlan, const QString& runConfig);
    void onRunFinished(const QString& resultsFolder, bool cancelled, const QString& warning);
    void onRunFailed(const QString& error);
    // The explorer's Run Pipeline.
    void onPipelineRequested(const QString& pipelineName);

    // Menus, toolbars and run bar (main_window_actions.cpp).
    void createActions();
    QToolBar* addIconToolBar(const QString& title, const QString& objectName);
    // New Object with the kind's default folder in the project root.
    void newObjectInDefaultFolder(ObjectKind kind);
    // An Open Recent entry: a root that cannot be opened leaves the recent list.
    void openRecentProject(const QString& projectRoot);
    void showExplorerSection(int section);
    void showOptions();
    // Show the output dock on its problems or its log.
    void showProblems();
    void showLog();
    void editProperties();

    // Editor tabs (main_window_tabs.cpp).
    ObjectTypeInfo typeOf(const QString& absolutePath) const;
    // Adds the page's tab at `index` and follows the page's signals.
    void insertEditorTab(DocumentEditor* editor, int index);
    void setTabOf(DocumentEditor* editor);
    void removeEditorTab(DocumentEditor* editor);
    void onEditorModificationChanged(DocumentEditor* editor);
    void onEditorStatusTextChanged(DocumentEditor* editor);
    void onEditorSaved(DocumentEditor* editor);
    // A watched file or folder changed, was replaced or disappeared.
    void onWatchedPathChanged(const QString& path);
    // Tells the page that its file changed on disk; a page standing in for an editor that
    // could not load the file is built anew instead.
    void passExternalChange(DocumentEditor* editor);
    QString relativeNativePath(const QString& path) const;

    // Asks to stop the runs in progress, naming them, and waits for their ends in an event loop
    // that paints but takes no input (main_window_closing.cpp). Closing the window stops a
    // running pipeline too (`pipelineToo`): its process is ended and its staging folder
    // removed, which nothing else would do. False when the user kept them, or while an earlier
    // call is still stopping them.
    bool stopRuns(bool pipelineToo);

    // Pipeline-done handler (main_window_runs.cpp): the watcher's task, started in the project
    // at `projectRoot`, has ended.
    void onPipelineDone(const Outcome<storage::PipelineReport>& result, const QString& pipelineName,
                        const QString& projectRoot);

    LogModel* logModel_;
    ProjectSession* session_ = nullptr;
    RunController* runController_ = nullptr;
    bool pipelineRunning_ = false;
    // The running (or last) pipeline's name, and the flag that ends its process, shared with its
    // task.
    QString pipelineName_;
    std::shared_ptr<std::atomic_bool> pipelineStop_;
    // True while `stopRuns` waits for the runs to end.
    bool stoppingRuns_ = false;
    QAction* runStudyAction_ = nullptr;
    QAction* cancelRunAction_ = nullptr;
    QComboBox* runPlanCombo_ = nullptr;
    QComboBox* runConfigCombo_ = nullptr;
    DialogPolicy dialogPolicy_ = DialogPolicy::Ask;
    QStackedWidget* centralStack_ = nullptr;
    WelcomePage* welcomePage_ = nullptr;
    QTabWidget* documentTabs_ = nullptr;
    ExplorerDock* explorerDock_ = nullptr;
    PropertiesDock* propertiesDock_ = nullptr;
    OutputDock* outputDock_ = nullptr;
    RunMonitorDock* runMonitorDock_ = nullptr;
    QByteArray defaultLayout_;
    QLabel* projectLabel_ = nullptr;
    QLabel* problemsLabel_ = nullptr;
    QLabel* editorStatusLabel_ = nullptr;
    QMenu* recentMenu_ = nullptr;
    QMenu* newObjectMenu_ = nullptr;
    QList<QAction*> projectActions_;
    QAction* saveAction_ = nullptr;
    QAction* saveAllAction_ = nullptr;
    QAction* closeTabAction_ = nullptr;
    QAction* closeAllTabsAction_ = nullptr;
    QFileSystemWatcher fileWatcher_;
    // The question `confirm` shows, while it is open.
    QMessageBox* openQuestion_ = nullptr;
};

} // namespace kivo::studio
