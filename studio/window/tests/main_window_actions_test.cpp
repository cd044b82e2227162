#include "studio/window/main_window.h"

#include "studio/app_settings.h"
#include "studio/editors/document_editor.h"
#include "studio/editors/text/text_document_editor.h"
#include "studio/icons.h"
#include "studio/panels/explorer/explorer_dock.h"
#include "studio/platform.h"
#include "studio/project_session.h"
#include "studio/run_controller.h"
#include "studio/window/tests/support/window_test.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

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
        return {};
    }
};

constexpr Icon painted(Action action) { return {Icon::Painted, int(action)}; }
constexpr Icon kindIcon(ObjectKind kind) { return {Icon::Kind, int(kind)}; }
QKeySequence keys(const char* text) { return QKeySequence::fromString(text, QKeySequence::NativeText); }

// Enabled without a project, with a project (no tab open), during a study run.
struct Enabled {
    bool noProject;
    bool project;
    bool run;
};
constexpr Enabled kAlways{true, true, true};
constexpr Enabled kWithProject{false, true, true};
constexpr Enabled kWithTabs{false, false, false}; // no tab is open in these states

struct Row {
    Place place;
    QString text;
    QKeySequence shortcut;
    Icon icon;
    Enabled enabled;
};

QList<Row> actionTable() {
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
        {project, "Import SOA &Mortality Tables…", {}, kindIcon(ObjectKind::MortalityTable),
         kWithProject},
        {project, "Project &Settings", {}, painted(Action::Settings), kWithProject},
        {project, platform::revealActionText(), {}, {}, kWithProject},
        {project, "Copy Project Path", {}, {}, kWithProject},
        {run, "&Run Study…", keys("F9"), painted(Action::Run), {false, true, false}},
        {run, "&Cancel Run", keys("Shift+F9"), painted(Action::CancelRun), {false, false, true}},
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
        {runBar, "Run", {}, painted(Action::Run), {false, true, false}},
        {runBar, "&Cancel Run", keys("Shift+F9"), painted(Action::CancelRun), {false, false, true}},
        {runBar, "Show Run &Monitor", {}, painted(Action::RunMonitor), kAlways},
    };
}

class MainWindowActionsTest : public WindowTest {
protected:
    QMenu* menu(const QString& text) {
        for (QAction* action : window().menuBar()->actions()) {
            if (action->text() == text)
                return action->menu();
        }
        return nullptr;
    }

    QList<QAction*> actionsAt(const Place& place) {
        if (!place.menu.isEmpty()) {
            QMenu* found = menu(place.menu);
            return found ? found->actions() : QList<QAction*>();
        }
        auto* bar = window().findChild<QToolBar*>(place.toolbar);
        return bar ? bar->actions() : QList<QAction*>();
    }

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
            states.append(found && found->isEnabled());
        }
        return states;
    }

    static QList<bool> expected(bool Enabled::*state) {
        QList<bool> states;
        for (const Row& row : actionTable())
            states.append(row.enabled.*state);
        return states;
    }

};

TEST_F(MainWindowActionsTest, EveryActionHasItsPlaceTextShortcutAndIcon) {
    for (const Row& row : actionTable()) {
        SCOPED_TRACE((row.place.menu + row.place.toolbar + " / " + row.text).toStdString());
        QAction* found = action(row.place, row.text);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->shortcut(), row.shortcut);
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

TEST_F(MainWindowActionsTest, EnabledStatesWithoutAProjectWithOneAndDuringARun) {
    EXPECT_EQ(enabledStates(), expected(&Enabled::noProject));
    openProject();
    EXPECT_EQ(enabledStates(), expected(&Enabled::project));

    QSignalSpy ends(window().runController(), &RunController::finished);
    startSlowRun();
    EXPECT_EQ(enabledStates(), expected(&Enabled::run));
    window().runController()->cancel();
    ASSERT_TRUE(ends.wait(180000));
    EXPECT_EQ(enabledStates(), expected(&Enabled::project)) << "enabled again after the run";

    window().projectSession()->close();
    EXPECT_EQ(enabledStates(), expected(&Enabled::noProject));
}

TEST_F(MainWindowActionsTest, TabActionsFollowTheTabsAndTheirEditors) {
    openProject();
    const Place file{"&File", {}};
    QAction* save = action(file, "&Save");
    QAction* saveAll = action(file, "Save A&ll");
    QAction* closeTab = action(file, "Close &Tab");
    QAction* closeAll = action(file, "Close All Tabs");

    auto* readme = qobject_cast<TextDocumentEditor*>(window().openFile(project().path("README.md")));
    EXPECT_EQ(centralStack()->currentWidget(), window().documentTabs()) << "the first tab replaces the welcome page";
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
    readme->setModified(false);
    view->setModified(true);
    EXPECT_EQ(save->isEnabled(), view->canSave());
    EXPECT_TRUE(saveAll->isEnabled());
    view->setModified(false);

    save->trigger(); // nothing to save
    closeAll->trigger();
    EXPECT_EQ(window().documentTabs()->count(), 0);
    EXPECT_EQ(centralStack()->currentWidget()->objectName(), "welcomePage") << "the last tab closed";
    EXPECT_FALSE(closeTab->isEnabled());
    EXPECT_FALSE(closeAll->isEnabled());
}

TEST_F(MainWindowActionsTest, TheNewObjectMenuListsEveryCreatableKind) {
    QStringList texts;
    QMenu* newObject = nullptr;
    for (QAction* entry : menu("&File")->actions()) {
        if (entry->text() == "New &Object")
            newObject = entry->menu();
    }
    ASSERT_NE(newObject, nullptr);
    for (QAction* entry : newObject->actions())
        texts.append(entry->text());
    EXPECT_EQ(texts, (QStringList{"Data Source…", "Pipeline…", "Assumption Table…",
                                  "Mortality Table…", "Product…", "Roll-up…", "Output Set…",
                                  "Scenario…", "Run Plan…", "Run Configuration…", "Document…"}));
    EXPECT_EQ(newObject->actions().value(4)->icon().cacheKey(),
              icons::forKind(ObjectKind::Product).cacheKey());
}

TEST_F(MainWindowActionsTest, TheRunBarBoxesAndTheRunActionsTooltip) {
    for (const char* name : {"runPlanCombo", "runConfigCombo"}) {
        SCOPED_TRACE(name);
        auto* box = window().findChild<QComboBox*>(name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->minimumContentsLength(), 14);
        EXPECT_EQ(box->sizeAdjustPolicy(), QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }
    QAction* run = action({{}, "RunToolBar"}, "Run");
    EXPECT_EQ(run->toolTip(),
              "Run the selected run plan with the selected configuration (F5 in the run bar)");
    EXPECT_EQ(action({{}, "ObjectsToolBar"}, "New Product…")->toolTip(), "New Product");
    EXPECT_EQ(action({{}, "ObjectsToolBar"}, "Edit Properties")->toolTip(),
              "Edit the selected object's properties");
}

TEST_F(MainWindowActionsTest, TheOpenRecentMenuListsTheRecentProjects) {
    QTemporaryDir gone;
    AppSettings::addRecentProject(gone.path());
    openProject(); // the open project becomes the first entry
    QMenu* recent = nullptr;
    for (QAction* entry : menu("&File")->actions()) {
        if (entry->text() == "Open &Recent")
            recent = entry->menu();
    }
    ASSERT_NE(recent, nullptr);
    const QList<QAction*> entries = recent->actions();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0]->text(), QDir::toNativeSeparators(AppSettings::cleanAbsolutePath(project().root())));
    EXPECT_TRUE(entries[0]->isEnabled());
    EXPECT_EQ(entries[1]->text(), QDir::toNativeSeparators(AppSettings::cleanAbsolutePath(gone.path())));
    EXPECT_FALSE(entries[1]->isEnabled()) << "a folder that holds no project";
    EXPECT_TRUE(entries[2]->isSeparator());
    EXPECT_EQ(entries[3]->text(), "Clear Recent Projects");

    entries[3]->trigger();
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
    EXPECT_FALSE(explorer->isHidden()) << "the section's shortcut shows a hidden explorer";
    EXPECT_EQ(window().explorerDock()->currentSection(), ExplorerDock::DataInputs);

    QDockWidget* output = window().findChild<QDockWidget*>("OutputDock");
    output->hide();
    action({"&View", {}}, "&Log")->trigger();
    EXPECT_FALSE(output->isHidden());

    action({"&Project", {}}, "Copy Project Path")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QDir::toNativeSeparators(project().root()));

    action({"&Project", {}}, "Project &Settings")->trigger();
    ASSERT_NE(window().currentEditor(), nullptr);
    EXPECT_EQ(window().currentEditor()->title(), "kivo.project.json");
}

} // namespace
} // namespace kivo::studio::test
