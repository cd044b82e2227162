/*
 * Tests the main window's commands as a user meets them: an action is looked up by its menu or
 * toolbar and its exact text, then inspected or triggered. One table of expected rows serves both
 * the check of shortcuts and icons and the check of enabled states, which walks through no
 * project, an open project, a study run and a pipeline run. Later tests follow triggered commands
 * to their effect on tabs, docks, recent projects and runs. Asynchronous steps are awaited with
 * signal spies, which have to exist before the step that sets the signal off.
 */
#include "studio/window/main_window.h"

#include "studio/app_settings.h"
#include "studio/editors/document_editor.h"
#include "studio/editors/text/text_document_editor.h"
#include "studio/icons.h"
#include "studio/panels/docks/run_monitor_dock.h"
#include "studio/panels/explorer/explorer_dock.h"
#include "studio/platform.h"
#include "studio/project_session.h"
#include "studio/run_controller.h"
#include "studio/testing/category_log.h"
#include "studio/welcome_page.h"
#include "studio/window/tests/support/window_test.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <optional>

namespace kivo::studio::test {
namespace {

using icons::Action;

// Where an action is found: a menu of the menu bar, or a toolbar by its object name.
struct Place {
    QString menu;    // the menu's text, e.g. "&File"; empty for a toolbar
    QString toolbar; // the toolbar's object name
};

// The icon an action shows.
struct Icon {
    enum Source { None, Painted, Kind } source = None;
    // Read according to source: an Action for Painted, an ObjectKind for Kind, and unused for
    // None.
    int value = 0;

    QIcon icon() const {
        switch (source) {
        case Painted:
            return icons::action(Action(value));
        case Kind:
            return icons::forKind(ObjectKind(value));
        case None:
            break;
        }
        // A null icon, which stands for an action that shows none.
        return {};
    }
};

constexpr Icon painted(Action action) {
    return {Icon::Painted, int(action)};
}
constexpr Icon kindIcon(ObjectKind kind) {
    return {Icon::Kind, int(kind)};
}
QKeySequence keys(const char* text) {
    return QKeySequence::fromString(text, QKeySequence::NativeText);
}

// Enabled without a project, with a project (no tab open), during a study run, during a
// pipeline run.
struct Enabled {
    bool noProject;
    bool project;
    bool run;
    bool pipeline;
};
// The four values follow the order of the fields: no project, project, study run, pipeline run.
constexpr Enabled kAlways{true, true, true, true};
constexpr Enabled kWithProject{false, true, true, true};
constexpr Enabled kWithTabs{false, false, false, false}; // no tab is open in these states
// Off while a study runs, but on during a pipeline: a pipeline does not stop a study from being
// started.
constexpr Enabled kRunStudy{false, true, false, true};
// On during a study run alone, so a running pipeline cannot be cancelled with this action.
constexpr Enabled kCancelRun{false, false, true, false};

// One expected action in one place. An action that sits in both a menu and a toolbar has a row for
// each, as "&Cancel Run" does.
struct Row {
    Place place;
    QString text;
    // A standard key such as QKeySequence::Save becomes the platform's own binding on conversion,
    // so the expected shortcut varies with the platform.
    QKeySequence shortcut;
    Icon icon;
    Enabled enabled;
};

// Built anew on each call but always in the same order. enabledStates() and expected() rely on
// that: entry i of both lists belongs to row i here. A new command needs a row here and an entry
// in the ordered lists further down.
QList<Row> actionTable() {
    // Each place fills just one of its two names, and actionsAt() picks the search by whether the
    // menu name is empty.
    const Place file{"&File", {}}, edit{"&Edit", {}}, view{"&View", {}}, project{"&Project", {}},
        run{"&Run", {}}, help{"&Help", {}}, objects{{}, "ObjectsToolBar"}, runBar{{}, "RunToolBar"};
    return {
        {file, "&New Project…", keys("Ctrl+Shift+N"), painted(Action::NewProject), kAlways},
        {file, "&Open Project…", QKeySequence::Open, painted(Action::OpenProject), kAlways},
        {file, "Open &Recent", {}, {}, kAlways},
        {file, "&Close Project", {}, {}, kWithProject},
        {file, "New &Object", {}, {}, kWithProject},
        {file, "&Save", QKeySequence::Save, painted(Action::Save), kWithTabs},
        {file, "Save A&ll", keys("Ctrl+Alt+S"), painted(Action::SaveAll), kWithTabs},
        {file, "Close &Tab", QKeySequence::Close, {}, kWithTabs},
        {file, "Close All Tabs", {}, {}, kWithTabs},
        {file, "&Options…", QKeySequence::Preferences, {}, kAlways},
        {file, "E&xit", QKeySequence::Quit, {}, kAlways},
        {edit, "&Find in Project…", keys("Ctrl+Shift+F"), painted(Action::Find), kWithProject},
        {view, "Files", keys("Ctrl+1"), {}, kWithProject},
        {view, "Model Components", keys("Ctrl+2"), {}, kWithProject},
        {view, "Data Inputs", keys("Ctrl+3"), {}, kWithProject},
        {view, "Project Objects", keys("Ctrl+4"), {}, kWithProject},
        {view, "Explorer", {}, {}, kAlways},
        {view, "Properties", {}, {}, kAlways},
        {view, "Output", {}, {}, kAlways},
        {view, "Run Monitor", {}, {}, kAlways},
        {view, "&Problems", keys("Ctrl+Shift+M"), {}, kAlways},
        {view, "&Log", keys("Ctrl+Shift+L"), {}, kAlways},
        {view, "&Reset Layout", {}, {}, kAlways},
        {project, "&Refresh", QKeySequence::Refresh, painted(Action::Refresh), kWithProject},
        {project, "&Validate", keys("Ctrl+Shift+B"), painted(Action::Validate), kWithProject},
        {project, "&Import Model Points…", {}, painted(Action::Import), kWithProject},
        {project,
         "Import SOA &Mortality Tables…",
         {},
         kindIcon(ObjectKind::MortalityTable),
         kWithProject},
        {project, "Project &Settings", {}, painted(Action::Settings), kWithProject},
        {project, platform::revealActionText(), {}, {}, kWithProject},
        {project, "Copy Project Path", {}, {}, kWithProject},
        {run, "&Run Study…", keys("F9"), painted(Action::Run), kRunStudy},
        {run, "&Cancel Run", keys("Shift+F9"), painted(Action::CancelRun), kCancelRun},
        {run, "Show Run &Monitor", {}, painted(Action::RunMonitor), kAlways},
        {help, "&About Kivo Studio", {}, {}, kAlways},
        {help, "About &Qt", {}, {}, kAlways},
        {objects, "New Product…", {}, painted(Action::NewProduct), kWithProject},
        {objects, "New Mortality Table…", {}, painted(Action::NewMortalityTable), kWithProject},
        {objects, "New Assumption Table…", {}, painted(Action::NewTable), kWithProject},
        {objects, "New Scenario…", {}, painted(Action::NewScenario), kWithProject},
        {objects, "New Run Plan…", {}, painted(Action::NewRunPlan), kWithProject},
        {objects, "New Run Configuration…", {}, painted(Action::NewRunConfig), kWithProject},
        {objects, "&Import Model Points…", {}, painted(Action::Import), kWithProject},
        {objects, "Edit Properties", {}, painted(Action::EditProperties), kWithProject},
        {runBar, "Run", {}, painted(Action::Run), kRunStudy},
        {runBar, "&Cancel Run", keys("Shift+F9"), painted(Action::CancelRun), kCancelRun},
        {runBar, "Show Run &Monitor", {}, painted(Action::RunMonitor), kAlways},
    };
}

// Finds actions by where they are and what they say. Texts are compared whole, with the mnemonic
// "&" and the ellipsis, so a renamed action is not found.
class MainWindowActionsTest : public WindowTest {
protected:
    QMenu* menu(const QString& text) {
        for (QAction* action : window().menuBar()->actions()) {
            if (action->text() == text)
                return action->menu();
        }
        return nullptr;
    }

    // A menu or toolbar that does not exist gives an empty list, so action() returns null for it
    // instead of failing here.
    QList<QAction*> actionsAt(const Place& place) {
        if (!place.menu.isEmpty()) {
            QMenu* found = menu(place.menu);
            return found ? found->actions() : QList<QAction*>();
        }
        auto* bar = window().findChild<QToolBar*>(place.toolbar);
        return bar ? bar->actions() : QList<QAction*>();
    }

    // Looks only at the direct entries of the place, not into submenus such as "Open &Recent", and
    // takes the first match.
    QAction* action(const Place& place, const QString& text) {
        for (QAction* candidate : actionsAt(place)) {
            if (candidate->text() == text)
                return candidate;
        }
        return nullptr;
    }

    // The enabled state of every row, in table order.
    QList<bool> enabledStates() {
        QList<bool> states;
        for (const Row& row : actionTable()) {
            QAction* found = action(row.place, row.text);
            // An action that is not found counts as disabled. A missing action is reported by the
            // test of places and texts, not by this list.
            states.append(found && found->isEnabled());
        }
        return states;
    }

    // The pointer to member picks one column of the table. With &Enabled::run the row of "&Run
    // Study…" gives false and the row of "&Cancel Run" gives true.
    static QList<bool> expected(bool Enabled::*state) {
        QList<bool> states;
        for (const Row& row : actionTable())
            states.append(row.enabled.*state);
        return states;
    }
};

TEST_F(MainWindowActionsTest, EveryActionHasItsPlaceTextShortcutAndIcon) {
    for (const Row& row : actionTable()) {
        // Names the row in each failure message, for example "&File / &Save", since the checks in
        // the loop are the same for all rows.
        SCOPED_TRACE((row.place.menu + row.place.toolbar + " / " + row.text).toStdString());
        QAction* found = action(row.place, row.text);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->shortcut(), row.shortcut);
        // Two icons have equal cache keys when they are copies of one icon, not when they merely
        // look alike. The check therefore needs icons::action() and icons::forKind() to hand out
        // the same icon on repeated calls.
        if (row.icon.source == Icon::None)
            EXPECT_TRUE(found->icon().isNull());
        else
            EXPECT_EQ(found->icon().cacheKey(), row.icon.icon().cacheKey());
    }
    const QStringList menus{"&File", "&Edit", "&View", "&Project", "&Run", "&Help"};
    QStringList bar;
    for (QAction* action : window().menuBar()->actions())
        bar.append(action->text());
    EXPECT_EQ(bar, menus);
}

const QString kSeparator = QStringLiteral("(separator)");

// How an entry of a menu or toolbar reads: its text, kSeparator, or for a widget in a toolbar
// the text of its label or the object name of its box in brackets.
QString entryText(QAction* action) {
    if (action->isSeparator())
        return kSeparator;
    // QToolBar wraps a widget added to it in a QWidgetAction, whose own text is empty. Reading the
    // widget itself makes the run bar's labels and boxes visible in the comparison.
    if (auto* widgetAction = qobject_cast<QWidgetAction*>(action)) {
        QWidget* widget = widgetAction->defaultWidget();
        if (auto* label = qobject_cast<QLabel*>(widget))
            return label->text();
        return "[" + (widget ? widget->objectName() : QString()) + "]";
    }
    return action->text();
}

QStringList entryTexts(const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* action : actions)
        texts.append(entryText(action));
    return texts;
}

TEST_F(MainWindowActionsTest, EveryMenuAndToolbarHoldsItsEntriesInOrder) {
    const QString& sep = kSeparator;
    const struct {
        QString menu;
        QStringList entries;
    } menus[] = {
        {"&File",
         {"&New Project…", "&Open Project…", "Open &Recent", "&Close Project", sep, "New &Object",
          sep, "&Save", "Save A&ll", "Close &Tab", "Close All Tabs", sep, "&Options…", sep,
          "E&xit"}},
        {"&Edit", {"&Find in Project…"}},
        {"&View",
         {"Files", "Model Components", "Data Inputs", "Project Objects", sep, "Explorer",
          "Properties", "Output", "Run Monitor", sep, "&Problems", "&Log", sep, "&Reset Layout"}},
        {"&Project",
         {"&Refresh", "&Validate", "&Import Model Points…", "Import SOA &Mortality Tables…",
          "Project &Settings", sep, platform::revealActionText(), "Copy Project Path"}},
        {"&Run", {"&Run Study…", "&Cancel Run", sep, "Show Run &Monitor"}},
        {"&Help", {"&About Kivo Studio", "About &Qt"}},
    };
    QHash<QString, QAction*> menuActions;
    for (const auto& m : menus) {
        SCOPED_TRACE(m.menu.toStdString());
        QMenu* found = menu(m.menu);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(entryTexts(found->actions()), m.entries);
        // Collects the menu entries for the toolbar check below. Separators go in as well, all
        // under the empty text.
        for (QAction* action : found->actions())
            menuActions.insert(action->text(), action);
    }

    const struct {
        QString title;
        QString objectName;
        QStringList entries;
    } toolbars[] = {
        {"Main",
         "MainToolBar",
         {"&New Project…", "&Open Project…", sep, "&Save", "Save A&ll", sep, "&Refresh",
          "&Validate", "&Find in Project…"}},
        {"Objects",
         "ObjectsToolBar",
         {"New Product…", "New Mortality Table…", "New Assumption Table…", "New Scenario…",
          "New Run Plan…", "New Run Configuration…", sep, "&Import Model Points…",
          "Edit Properties"}},
        {"Run",
         "RunToolBar",
         {" Run plan ", "[runPlanCombo]", "  Configuration ", "[runConfigCombo]", "Run",
          "&Cancel Run", sep, "Show Run &Monitor"}},
    };
    // Only toolbars that belong to the window itself, not those inside docks or pages. They come
    // in the order in which they were added as children, which the expected list follows.
    const QList<QToolBar*> bars = window().findChildren<QToolBar*>(Qt::FindDirectChildrenOnly);
    // Has to stop the test on a mismatch, as the loop indexes the expected array by the number of
    // toolbars found.
    ASSERT_EQ(bars.size(), std::ssize(toolbars));
    for (int i = 0; i < bars.size(); ++i) {
        const auto& expected = toolbars[i];
        SCOPED_TRACE(expected.title.toStdString());
        EXPECT_EQ(bars[i]->windowTitle(), expected.title);
        EXPECT_EQ(bars[i]->objectName(), expected.objectName);
        EXPECT_EQ(entryTexts(bars[i]->actions()), expected.entries);
        // A toolbar entry with a menu entry's text is the menu's action itself.
        for (QAction* action : bars[i]->actions()) {
            // Empty texts are left out because separators and widgets share them. "&Cancel Run"
            // has to be the same object in both places, while the run bar's "Run" has no menu
            // entry of that text and is passed over.
            if (!action->text().isEmpty() && menuActions.contains(action->text())) {
                EXPECT_EQ(action, menuActions.value(action->text()))
                    << entryText(action).toStdString();
            }
        }
    }
}

TEST_F(MainWindowActionsTest, EnabledStatesWithoutAProjectWithOneAndDuringRuns) {
    EXPECT_EQ(enabledStates(), expected(&Enabled::noProject));
    openProject();
    EXPECT_EQ(enabledStates(), expected(&Enabled::project));

    QSignalSpy ends(window().runController(), &RunController::finished);
    startSlowRun();
    // Relies on the run still being under way, hence a slow one. Nothing between the start and
    // this check waits for events.
    EXPECT_EQ(enabledStates(), expected(&Enabled::run));
    // Cancel Run is answered at once: it cannot be asked twice, here or in the run monitor.
    QAction* cancel = action(Place{QStringLiteral("&Run"), {}}, QStringLiteral("&Cancel Run"));
    ASSERT_NE(cancel, nullptr);
    cancel->trigger();
    // Checked before the run has ended: the action goes off with the request, not with the end of
    // the run.
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(window().runMonitorDock()->isCancelRequested());
    // Waits up to 180,000 ms, three minutes, but returns as soon as the signal arrives.
    ASSERT_TRUE(ends.wait(180000));
    EXPECT_TRUE(ends.first().value(1).toBool()) << "the run was cancelled";
    EXPECT_EQ(enabledStates(), expected(&Enabled::project)) << "enabled again after the run";

    // A pipeline runs from its start until its end is handled; this one fails at once.
    window().setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    QSignalSpy pipelineEnds(&window(), &MainWindow::pipelineFinished);
    // The start succeeds even though the name is unknown; the failure arrives later with
    // pipelineFinished. That leaves a moment in which the pipeline state can be checked before
    // events are handled.
    ASSERT_TRUE(window().startPipeline("Missing"));
    EXPECT_EQ(enabledStates(), expected(&Enabled::pipeline));
    ASSERT_TRUE(pipelineEnds.wait(60000));
    EXPECT_EQ(enabledStates(), expected(&Enabled::project));

    // Closes the project on the session and not through a window command, so the actions have to
    // follow the session's own state.
    window().projectSession()->close();
    EXPECT_EQ(enabledStates(), expected(&Enabled::noProject));
}

TEST_F(MainWindowActionsTest, TabActionsFollowTheTabsAndTheirEditors) {
    openProject();
    const Place file{"&File", {}};
    // The pointers are fetched once and used to the end, so the test also needs the window to keep
    // its actions while tabs come and go.
    QAction* save = action(file, "&Save");
    QAction* saveAll = action(file, "Save A&ll");
    QAction* closeTab = action(file, "Close &Tab");
    QAction* closeAll = action(file, "Close All Tabs");

    auto* readme =
        qobject_cast<TextDocumentEditor*>(window().openFile(project().path("README.md")));
    EXPECT_EQ(centralStack()->currentWidget(), window().documentTabs())
        << "the first tab replaces the welcome page";
    // A freshly opened file is unmodified, so both save actions stay off while the closing actions
    // need only an open tab.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(saveAll->isEnabled());
    EXPECT_TRUE(closeTab->isEnabled());
    EXPECT_TRUE(closeAll->isEnabled());

    readme->setText("# Changed\n");
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(saveAll->isEnabled());

    // A page that cannot save, marked modified: Save is off for it, Save All still counts it.
    DocumentEditor* view = window().openFile(project().path("data/modelpoints/universal_life.rpt"));
    ASSERT_NE(view, nullptr);
    // With the text page's flag cleared, the other page is the only modified one, and Save All can
    // be on for no other reason.
    readme->setModified(false);
    view->setModified(true);
    EXPECT_EQ(save->isEnabled(), view->canSave());
    EXPECT_TRUE(saveAll->isEnabled());
    // Neither page is modified now, so Close All Tabs below meets no unsaved changes.
    view->setModified(false);

    save->trigger(); // nothing to save
    closeAll->trigger();
    EXPECT_EQ(window().documentTabs()->count(), 0);
    EXPECT_EQ(centralStack()->currentWidget()->objectName(), "welcomePage")
        << "the last tab closed";
    EXPECT_FALSE(closeTab->isEnabled());
    EXPECT_FALSE(closeAll->isEnabled());
}

TEST_F(MainWindowActionsTest, TheNewObjectMenuListsEveryCreatableKind) {
    QStringList texts;
    QMenu* newObject = nullptr;
    // The submenu hangs on its entry in the File menu, so it is reached through that entry's
    // menu().
    for (QAction* entry : menu("&File")->actions()) {
        if (entry->text() == "New &Object")
            newObject = entry->menu();
    }
    ASSERT_NE(newObject, nullptr);
    for (QAction* entry : newObject->actions())
        texts.append(entry->text());
    // The extra parentheses keep the commas in the braced list from being taken as separate macro
    // arguments.
    EXPECT_EQ(texts, (QStringList{"Data Source…", "Pipeline…", "Assumption Table…",
                                  "Mortality Table…", "Product…", "Roll-up…", "Output Set…",
                                  "Scenario…", "Run Plan…", "Run Configuration…", "Document…"}));
    // Index 4 is "Product…", the fifth entry after Data Source, Pipeline, Assumption Table and
    // Mortality Table. The check rests on the order compared just above.
    EXPECT_EQ(newObject->actions().value(4)->icon().cacheKey(),
              icons::forKind(ObjectKind::Product).cacheKey());
}

TEST_F(MainWindowActionsTest, TheRunBarBoxesAndTheRunActionsTooltip) {
    for (const char* name : {"runPlanCombo", "runConfigCombo"}) {
        SCOPED_TRACE(name);
        auto* box = window().findChild<QComboBox*>(name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->minimumContentsLength(), 14);
        // With this policy the width comes from the minimum length and the icon, not from the
        // longest entry, so long plan names do not widen the toolbar.
        EXPECT_EQ(box->sizeAdjustPolicy(), QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }
    QAction* run = action({{}, "RunToolBar"}, "Run");
    EXPECT_EQ(run->toolTip(),
              "Run the selected run plan with the selected configuration (F5 in the run bar)");
    // The tooltip leaves out the ellipsis that the action's text carries.
    EXPECT_EQ(action({{}, "ObjectsToolBar"}, "New Product…")->toolTip(), "New Product");
    EXPECT_EQ(action({{}, "ObjectsToolBar"}, "Edit Properties")->toolTip(),
              "Edit the selected object's properties");
}

TEST_F(MainWindowActionsTest, TheOpenRecentMenuListsTheRecentProjects) {
    // The folder exists for the whole test but stays empty. Its entry is disabled for want of a
    // project in it, not because the folder is missing.
    QTemporaryDir gone;
    AppSettings::addRecentProject(gone.path());
    // Opened after the other folder was added, so it also shows that the newest project is put on
    // top.
    openProject(); // the open project becomes the first entry
    QMenu* recent = nullptr;
    for (QAction* entry : menu("&File")->actions()) {
        if (entry->text() == "Open &Recent")
            recent = entry->menu();
    }
    ASSERT_NE(recent, nullptr);
    const QList<QAction*> entries = recent->actions();
    // Two projects, a separator and the clearing command.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0]->text(),
              QDir::toNativeSeparators(AppSettings::cleanAbsolutePath(project().root())));
    EXPECT_TRUE(entries[0]->isEnabled());
    EXPECT_EQ(entries[1]->text(),
              QDir::toNativeSeparators(AppSettings::cleanAbsolutePath(gone.path())));
    EXPECT_FALSE(entries[1]->isEnabled()) << "a folder that holds no project";
    EXPECT_TRUE(entries[2]->isSeparator());
    EXPECT_EQ(entries[3]->text(), "Clear Recent Projects");

    entries[3]->trigger();
    // The menu is read afresh, since clearing replaces its entries and the list taken before may
    // point to deleted actions. The command itself remains, disabled because there is nothing left
    // to clear.
    ASSERT_EQ(recent->actions().size(), 1);
    EXPECT_EQ(recent->actions()[0]->text(), "Clear Recent Projects");
    EXPECT_FALSE(recent->actions()[0]->isEnabled());
    EXPECT_TRUE(AppSettings::recentProjects().isEmpty());
}

TEST_F(MainWindowActionsTest, ViewAndProjectCommandsReachTheirDocksAndTheDesktop) {
    openProject();
    QDockWidget* explorer = window().findChild<QDockWidget*>("ExplorerDock");
    explorer->hide();
    action({"&View", {}}, "Data Inputs")->trigger();
    // isHidden() tells whether the dock itself is hidden. isVisible() would also be false whenever
    // the window around it is not shown.
    EXPECT_FALSE(explorer->isHidden()) << "the section's shortcut shows a hidden explorer";
    EXPECT_EQ(window().explorerDock()->currentSection(), ExplorerDock::DataInputs);

    QDockWidget* output = window().findChild<QDockWidget*>("OutputDock");
    output->hide();
    action({"&View", {}}, "&Log")->trigger();
    EXPECT_FALSE(output->isHidden());

    action({"&Project", {}}, "Copy Project Path")->trigger();
    // The path is copied with the platform's separators, so on Windows the clipboard holds
    // backslashes where root() may have slashes.
    EXPECT_EQ(QApplication::clipboard()->text(), QDir::toNativeSeparators(project().root()));

    action({"&Project", {}}, "Project &Settings")->trigger();
    ASSERT_NE(window().currentEditor(), nullptr);
    EXPECT_EQ(window().currentEditor()->title(), "kivo.project.json");
}

} // namespace
} // namespace kivo::studio::test

namespace kivo::studio::test {
namespace {

// Rejects the first modal dialog that opens while it lives and records its class.
class DialogRejecter {
public:
    // Lets a test trigger a command that blocks in a modal dialog. The timer fires inside the
    // dialog's own event loop, looks for an active modal dialog every 20 ms and rejects it, which
    // lets the command return. It keeps running, so later dialogs are rejected and recorded as
    // well, until this object is destroyed.
    DialogRejecter() {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                shown.append(QString::fromLatin1(dialog->metaObject()->className()));
                dialog->reject();
            }
        });
        timer_.start(20);
    }
    QStringList shown;

private:
    QTimer timer_;
};

// Adds a project that cannot be opened to the lookup helpers of its base, for tests that trigger
// commands and follow them to the run, the pipeline or the editor behind them.
class MainWindowCommandWiringTest : public MainWindowActionsTest {
protected:
    // A folder that looks like a project but whose manifest cannot be read.
    QString brokenProject() {
        const QString root = broken_.filePath("Broken");
        QDir().mkpath(root);
        QFile manifest(root + "/kivo.project.json");
        // A lone brace is there to be found but is not complete JSON. The folder thus counts as a
        // project in the menu and fails only on opening. The file is closed when the function
        // returns, before the window reads it.
        EXPECT_TRUE(manifest.open(QIODevice::WriteOnly) && manifest.write("{") == 1);
        // The form the list of recent projects is compared in, so tests can hold the returned path
        // directly against its entries.
        return AppSettings::cleanAbsolutePath(root);
    }

    QTemporaryDir broken_;
};

TEST_F(MainWindowCommandWiringTest,
       ARecentProjectThatCannotBeOpenedLeavesTheMenuNotTheWelcomePage) {
    const QString root = brokenProject();
    AppSettings::addRecentProject(root);
    window().setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);

    CategoryLog log("kivo.studio");
    // Sends the welcome page's own signal, which takes the same way into the window as a choice
    // made on that page.
    emit window().findChild<WelcomePage*>()->openRecentRequested(root);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("Open Project — ")) << log.lines()[0].toStdString();
    EXPECT_EQ(AppSettings::recentProjects(), QStringList{root}) << "the welcome page keeps it";

    // The project was added through AppSettings directly, so the menu is rebuilt here before its
    // entries are read.
    window().rebuildRecentMenu();
    QMenu* recent = nullptr;
    for (QAction* entry : menu("&File")->actions()) {
        if (entry->text() == "Open &Recent")
            recent = entry->menu();
    }
    ASSERT_NE(recent, nullptr);
    ASSERT_TRUE(recent->actions()[0]->isEnabled()) << "it holds a manifest";
    recent->actions()[0]->trigger();
    // The second attempt fails and is logged like the first; the difference is that the menu also
    // removes the project from the list.
    EXPECT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(AppSettings::recentProjects().isEmpty()) << "the menu drops it";
    // The one entry left is the command that clears the list.
    EXPECT_EQ(recent->actions().size(), 1) << "and is rebuilt";
}

TEST_F(MainWindowCommandWiringTest, TheRunBarRunsItsChoiceOrAsksWhenABoxIsEmpty) {
    openProject();
    auto* plans = window().findChild<QComboBox*>("runPlanCombo");
    auto* configs = window().findChild<QComboBox*>("runConfigCombo");
    EXPECT_EQ(plans->currentText(), kRunPlanName) << "refilled after the scan";
    EXPECT_EQ(configs->currentText(), kRunConfigName);

    setRunConfigValue("trials", 200000);
    // Both spies are set up before the trigger, because the start is counted right after it,
    // without waiting for events.
    QSignalSpy started(window().runController(), &RunController::started);
    QSignalSpy ends(window().runController(), &RunController::finished);
    action({{}, "RunToolBar"}, "Run")->trigger();
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.value(0), (QVariantList{kRunPlanName, kRunConfigName}));
    window().runController()->cancel();
    // The run has to be over before the next trigger, as the Run action is disabled while a study
    // runs.
    ASSERT_TRUE(ends.wait(180000));

    // Only the configuration is emptied. One missing name is enough to bring up the dialog, even
    // with a plan still chosen.
    configs->clear();
    // Must exist before the trigger, which does not return until the dialog is closed.
    DialogRejecter rejecter;
    action({{}, "RunToolBar"}, "Run")->trigger();
    EXPECT_EQ(rejecter.shown, QStringList{"kivo::studio::RunDialog"});
    EXPECT_EQ(started.count(), 1) << "no run without both names";
}

TEST_F(MainWindowCommandWiringTest, APipelineFromTheExplorerWhileOneRunsIsRefused) {
    openProject();
    window().setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    QSignalSpy ends(&window(), &MainWindow::pipelineFinished);
    ASSERT_TRUE(window().startPipeline("Missing"));
    // Opened after the first pipeline has started, so the refusal is the only line expected. No
    // events are handled in between, and the first pipeline therefore still counts as running when
    // the second is asked for.
    CategoryLog log("kivo.studio");
    emit window().explorerDock()->pipelineRequested("Other");
    EXPECT_EQ(log.lines(), QStringList{"Run Pipeline — A pipeline is already running."});
    // Lets the first pipeline come to its end before the test and its window go away.
    ASSERT_TRUE(ends.wait(60000));
}

TEST_F(MainWindowCommandWiringTest, EditPropertiesOpensTheExplorersCurrentObject) {
    openProject();
    window().setDialogPolicy(MainWindow::DialogPolicy::DeclineAll); // forms open as JSON
    QAction* editProperties = action({{}, "ObjectsToolBar"}, "Edit Properties");
    editProperties->trigger();
    EXPECT_EQ(window().documentTabs()->count(), 0) << "nothing selected: nothing happens";

    window().explorerDock()->setCurrentSection(ExplorerDock::Files);
    window().explorerDock()->selectPath(project().path("runs/Standard.runconfig.json"));
    // Makes sure the selection took effect. Without one the command does nothing, as shown above,
    // and the missing editor below would look like a failure of the command.
    ASSERT_FALSE(window().explorerDock()->currentPath().isEmpty());
    editProperties->trigger();
    ASSERT_NE(window().currentEditor(), nullptr);
    EXPECT_EQ(window().currentEditor()->title(), "Standard.runconfig.json");
}

} // namespace
} // namespace kivo::studio::test
