/*
 * Checks the state the explorer dock keeps over the life of a session: before a project is open,
 * after opening, across rescans, while filtering and switching sections, and after closing and
 * opening another project. The tests change files on disk through the test project, rescan, and
 * read the outcome from the trees, the models and the dock's path signal. Items are looked up by
 * text again after each scan, because an index taken earlier may no longer be valid.
 */
#include "studio/panels/explorer/explorer_dock.h"

#include "core/tests/support/text_printers.h"

#include "studio/panels/tests/support/explorer_probe.h"
#include "studio/panels/tests/support/explorer_project.h"
#include "studio/testing/isolated_settings.h"

#include <QFileSystemModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QToolBox>
#include <QTreeView>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

// The sections that have an item model of their own. Files is left out because its typed model is
// null and the loops below dereference the result.
constexpr std::array kTypedSections{ExplorerDock::ModelComponents, ExplorerDock::DataInputs,
                                    ExplorerDock::ProjectObjects};

// Does not open the project in SetUp, so that a test can look at the dock before there is one.
// Tests that need objects open it themselves.
class ExplorerDockTest : public test::StudioTest {
protected:
    // The text must carry the count valid at that moment: "Mortality (2)" becomes "Mortality (3)"
    // once a table has been added and scanned.
    static QModelIndex item(ExplorerDock& dock, ExplorerDock::Section section, const char* text) {
        return test::findText(*dock.typedModel(section), QString::fromUtf8(text));
    }

    // The texts of the section's expanded items, depth first.
    static QStringList expandedTexts(ExplorerDock& dock, ExplorerDock::Section section) {
        // Each line is stripped of its indentation and searched for again, so this works only
        // while the texts within a section are unique. An item inside a closed parent is still
        // listed if it is itself expanded.
        QStringList texts;
        const QStandardItemModel& model = *dock.typedModel(section);
        for (const QString& line : test::treeLines(model)) {
            const QModelIndex index = test::findText(model, line.trimmed());
            if (dock.treeView(section)->isExpanded(index))
                texts << line.trimmed();
        }
        return texts;
    }

    // The texts of the section's items drawn in the dimmed colour.
    static QStringList dimmedTexts(ExplorerDock& dock, ExplorerDock::Section section) {
        QStringList texts;
        const QStandardItemModel& model = *dock.typedModel(section);
        for (const QString& line : test::treeLines(model)) {
            // Rows in the normal colour have no foreground set, so the mere presence of the role
            // marks a dimmed row.
            if (test::findText(model, line.trimmed()).data(Qt::ForegroundRole).isValid())
                texts << line.trimmed();
        }
        return texts;
    }

    // The Files view must use the file system model without a proxy, or the cast gives null.
    static QFileSystemModel& files(ExplorerDock& dock) {
        return *qobject_cast<QFileSystemModel*>(dock.treeView(ExplorerDock::Files)->model());
    }

    test::ExplorerProject project_;
    ExplorerDock dock_{&project_.session(), nullptr};
};

// Looks at the dock before any project is open. The object names matter because tests find the
// filter and the sections through them.
TEST_F(ExplorerDockTest, ConstructionNamesEveryPartAndWaitsForAProject) {

    EXPECT_EQ(dock_.objectName(), "ExplorerDock");
    EXPECT_EQ(dock_.windowTitle(), "Explorer");
    // There is nothing to explore yet; opening a project enables the dock.
    EXPECT_FALSE(dock_.isEnabled());
    auto* filter = dock_.findChild<QLineEdit*>("explorerFilter");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->placeholderText(), "Filter objects…");
    EXPECT_TRUE(filter->isClearButtonEnabled());
    auto* sections = dock_.findChild<QToolBox*>("explorerSections");
    ASSERT_NE(sections, nullptr);
    const QStringList titles{"Files", "Model Components", "Data Inputs", "Project Objects"};
    ASSERT_EQ(sections->count(), 4);
    // The section's number is at once its page in the tool box and part of its view's name,
    // "explorerView0" to "explorerView3". Reordering the sections changes all of these together.
    for (int section = 0; section < 4; ++section) {
        SCOPED_TRACE(section);
        EXPECT_EQ(sections->itemText(section), titles[section]);
        QTreeView* view = dock_.treeView(ExplorerDock::Section(section));
        EXPECT_EQ(view->objectName(), QStringLiteral("explorerView%1").arg(section));
        EXPECT_EQ(sections->widget(section), view);
        EXPECT_TRUE(view->isHeaderHidden());
        EXPECT_EQ(view->contextMenuPolicy(), Qt::CustomContextMenu);
        // Names cannot be edited in the tree; renaming goes through a request from the menu.
        EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    }
    // Column 0 holds the file name and is the only one left visible.
    for (int column = 1; column < files(dock_).columnCount(); ++column)
        EXPECT_TRUE(dock_.treeView(ExplorerDock::Files)->isColumnHidden(column));
    // Keeps the tree from changing files on its own.
    EXPECT_TRUE(files(dock_).isReadOnly());
    // The dock starts in this section although Files is the first page.
    EXPECT_EQ(dock_.currentSection(), ExplorerDock::ModelComponents);
    EXPECT_EQ(dock_.typedModel(ExplorerDock::Files), nullptr);
    EXPECT_EQ(dock_.typedModel(ExplorerDock::ModelComponents)->rowCount(), 0);
    EXPECT_TRUE(dock_.currentPath().isEmpty());
}

TEST_F(ExplorerDockTest, SetCurrentSectionIgnoresValuesOutsideTheSections) {
    dock_.setCurrentSection(ExplorerDock::DataInputs);
    // The valid numbers run from 0 to 3, so 4 and -1 lie just outside at either end. Both calls
    // must leave the section chosen before them.
    dock_.setCurrentSection(ExplorerDock::Section(4));
    dock_.setCurrentSection(ExplorerDock::Section(-1));
    EXPECT_EQ(dock_.currentSection(), ExplorerDock::DataInputs);
}

TEST_F(ExplorerDockTest, OpeningRootsTheFilesTreeAndExpandsEveryTopLevelRowOnce) {
    ASSERT_TRUE(project_.open());

    EXPECT_TRUE(dock_.isEnabled());
    EXPECT_EQ(files(dock_).filePath(dock_.treeView(ExplorerDock::Files)->rootIndex()),
              project_.root());
    // Only the top level is opened: "core" has children too but stays closed.
    EXPECT_EQ(expandedTexts(dock_, ExplorerDock::ModelComponents),
              (QStringList{"Libraries (2)", "Products (3)", "Roll-ups (1)", "Output Sets (1)"}));
    // The settings row is listed although it has no children, since the expansion is set on the
    // row whatever it holds.
    EXPECT_EQ(expandedTexts(dock_, ExplorerDock::ProjectObjects),
              (QStringList{"Project Settings", "Scenarios (1)", "Run Plans (1)",
                           "Run Configurations (1)", "Run Results (1)", "Documentation (2)"}));

    // A later scan keeps what the user closed closed.
    QTreeView* view = dock_.treeView(ExplorerDock::ModelComponents);
    // Closing a row that opened by default shows whether the next scan opens it again.
    view->collapse(item(dock_, ExplorerDock::ModelComponents, "Products (3)"));
    ASSERT_TRUE(project_.rescan());
    EXPECT_EQ(expandedTexts(dock_, ExplorerDock::ModelComponents),
              (QStringList{"Libraries (2)", "Roll-ups (1)", "Output Sets (1)"}));
}

TEST_F(ExplorerDockTest, ARescanKeepsExpansionAndTheCurrentItemAcrossAddedAndRemovedFiles) {
    ASSERT_TRUE(project_.open());
    dock_.setCurrentSection(ExplorerDock::DataInputs);
    QTreeView* view = dock_.treeView(ExplorerDock::DataInputs);
    // Departs from the default state in both directions: a group open by default is closed, and
    // families closed by default are opened. Only then does the comparison after the rescan show
    // that the state was kept.
    view->collapse(item(dock_, ExplorerDock::DataInputs, "Pipelines (1)"));
    view->expand(item(dock_, ExplorerDock::DataInputs, "Mortality (2)"));
    view->expand(item(dock_, ExplorerDock::DataInputs, "qx"));
    view->expand(item(dock_, ExplorerDock::DataInputs, "Mortality (1)"));
    // This file is shown as "payload: qx.csv" below qx, so it is selected by path and not by its
    // text.
    dock_.selectPath(project_.path("assumptions/mortality/qx.csv"));
    ASSERT_EQ(dock_.currentPath(), project_.path("assumptions/mortality/qx.csv"));
    // The other typed sections lose their current item at every rescan.
    dock_.treeView(ExplorerDock::ProjectObjects)
        ->setCurrentIndex(item(dock_, ExplorerDock::ProjectObjects, "Baseline"));

    // The changes alter several counts at once. Of the four tables Lapse2024 and Select go and
    // Ultimate comes, which leaves 3; the mortality family grows from 2 rows to 3; the data files
    // drop from 3 to 2.
    project_.write("assumptions/mortality/Ultimate.table.json");
    project_.write("data/pipelines/Load.pipeline.json");
    project_.remove("assumptions/lapse/Lapse2024.table.json");
    project_.remove("assumptions/Mortality");
    project_.remove("data/raw/lookup.json");
    // Created after the selection above, so that it holds only what the rescan reports.
    QSignalSpy changed(&dock_, &ExplorerDock::currentPathChanged);
    ASSERT_TRUE(project_.rescan());

    EXPECT_EQ(dock_.currentPath(), project_.path("assumptions/mortality/qx.csv"));
    EXPECT_EQ(view->currentIndex(), item(dock_, ExplorerDock::DataInputs, "payload: qx.csv"));
    ASSERT_FALSE(changed.isEmpty());
    // Only the last report is fixed, so the current path may be reported more than once during the
    // rescan as long as it ends on the kept item.
    EXPECT_EQ(changed.last().at(0).toString(), project_.path("assumptions/mortality/qx.csv"));
    // The state follows an item although the text of its group changes: "Mortality (3)" is open
    // because "Mortality (2)" was. The pipelines group has a second entry now and is missing here
    // because it was closed.
    EXPECT_EQ(expandedTexts(dock_, ExplorerDock::DataInputs),
              (QStringList{"Data Sources (1)", "Model Point Files (1)", "Assumption Tables (3)",
                           "Mortality (3)", "qx", "Spreadsheets & Data Files (2)"}));
    EXPECT_FALSE(dock_.treeView(ExplorerDock::ProjectObjects)->currentIndex().isValid());

    // The current item's file is gone: nothing is current. The key of the family folder
    // removed before was forgotten, so the family comes back closed.
    dock_.selectPath(project_.path("data/raw/extract.xlsx"));
    project_.remove("data/raw/extract.xlsx");
    project_.write("assumptions/Mortality/Select.table.json");
    ASSERT_TRUE(project_.rescan());
    EXPECT_TRUE(dock_.currentPath().isEmpty());
    EXPECT_FALSE(view->currentIndex().isValid());
    EXPECT_FALSE(view->isExpanded(item(dock_, ExplorerDock::DataInputs, "Mortality (1)")));
}

// The Files section has a different model from the typed ones, so keeping its current item is
// checked separately.
TEST_F(ExplorerDockTest, TheFilesSectionKeepsItsCurrentItemAcrossARescan) {
    ASSERT_TRUE(project_.open());
    dock_.setCurrentSection(ExplorerDock::Files);
    dock_.selectPath(project_.path("docs/Guide.md"));
    ASSERT_EQ(dock_.currentPath(), project_.path("docs/Guide.md"));
    // Adds a file to the folder of the current item, so the rescan meets a change right beside it.
    project_.write("docs/Other.md");
    ASSERT_TRUE(project_.rescan());
    EXPECT_EQ(dock_.currentPath(), project_.path("docs/Guide.md"));
}

// A row keeps its colour if it matches or holds a match at some depth; the others are dimmed but
// stay in the tree.
TEST_F(ExplorerDockTest, TheFilterDimsWhatDoesNotMatchAndOpensWhatHoldsAMatch) {
    ASSERT_TRUE(project_.open());
    QTreeView* view = dock_.treeView(ExplorerDock::DataInputs);
    // Closed beforehand so that the filter has something to open: rates.csv and qx.csv lie below
    // this group.
    view->collapse(item(dock_, ExplorerDock::DataInputs, "Assumption Tables (4)"));

    // Blanks at the ends and the case are ignored when matching, but the text is handed back as it
    // was typed.
    dock_.setFilterText(QStringLiteral("  CSV "));
    EXPECT_EQ(dock_.filterText(), "  CSV ");
    // Groups match by title, never by count; objects by their text.
    EXPECT_EQ(dimmedTexts(dock_, ExplorerDock::DataInputs),
              (QStringList{"Data Sources (1)", "Admin", "Pipelines (1)", "Clean", "Mortality (1)",
                           "Select", "Expense (0)", "Global (0)", "Lapse (1)", "Lapse2024",
                           "Other (1)", "Stray", "Spreadsheets & Data Files (3)", "extract.xlsx",
                           "lookup.json", "report.xlsx"}));
    // Taken from the dock's palette, so the expected colour follows the style in use.
    const QBrush dim = dock_.palette().brush(QPalette::Disabled, QPalette::Text);
    EXPECT_EQ(
        item(dock_, ExplorerDock::DataInputs, "Admin").data(Qt::ForegroundRole).value<QBrush>(),
        dim);
    // Each of these holds a match further down. For qx it is the child "payload: qx.csv", which
    // makes the chain from "Assumption Tables (4)" through "Mortality (2)" to qx open.
    for (const char* opened : {"Model Point Files (1)", "Assumption Tables (4)", "Economic (1)",
                               "Mortality (2)", "qx"}) {
        SCOPED_TRACE(opened);
        EXPECT_TRUE(view->isExpanded(item(dock_, ExplorerDock::DataInputs, opened)));
    }

    // A matching group keeps its colour while its children are dimmed.
    dock_.setFilterText(QStringLiteral("pipe"));
    // "Pipelines" contains "pipe" when case is ignored, and "Clean" does not.
    EXPECT_FALSE(
        item(dock_, ExplorerDock::DataInputs, "Pipelines (1)").data(Qt::ForegroundRole).isValid());
    EXPECT_TRUE(item(dock_, ExplorerDock::DataInputs, "Clean").data(Qt::ForegroundRole).isValid());

    // Spaces alone clear the filter; what it opened stays open and is kept by the next scan.
    dock_.setFilterText(QStringLiteral("   "));
    for (const ExplorerDock::Section section : kTypedSections)
        EXPECT_TRUE(dimmedTexts(dock_, section).isEmpty());
    ASSERT_TRUE(project_.rescan());
    // This group was closed by hand at the start, so finding it open shows that the filter's
    // expansion has replaced that state.
    EXPECT_TRUE(view->isExpanded(item(dock_, ExplorerDock::DataInputs, "Assumption Tables (4)")));
    EXPECT_TRUE(view->isExpanded(item(dock_, ExplorerDock::DataInputs, "qx")));
}

// The Files section does not dim rows by colour but hands the filter to the file system model,
// which disables the files that do not match.
TEST_F(ExplorerDockTest, TheFilterDisablesNonMatchingFilesButNoFolder) {
    ASSERT_TRUE(project_.open());
    QFileSystemModel& model = files(dock_);
    dock_.setFilterText(QStringLiteral("csv"));
    // The stars let the text match anywhere in the file name.
    EXPECT_EQ(model.nameFilters(), QStringList{"*csv*"});
    struct Case {
        const char* path;
        bool enabled;
    };
    // Folders stay enabled so that the files inside them can still be reached. The definition of
    // qx is disabled although its payload matches, because only a file's own name counts here.
    const Case cases[] = {
        {"assumptions/mortality/qx.csv", true},
        {"assumptions/mortality/qx.table.json", false},
        {"assumptions/mortality", true},
        {"docs/Guide.md", false},
        {"docs", true},
    };
    // Reads the flag from the model each time, so the same check can be repeated after every
    // change of the filter.
    const auto enabled = [&](const char* path) {
        return model.flags(model.index(project_.path(path))).testFlag(Qt::ItemIsEnabled);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(enabled(c.path), c.enabled);
    }
    dock_.setFilterText(QStringLiteral("CSV")); // matching ignores case
    EXPECT_TRUE(enabled("assumptions/mortality/qx.csv"));
    dock_.setFilterText(QString());
    // An empty filter removes the pattern altogether, with no "**" left behind.
    EXPECT_TRUE(model.nameFilters().isEmpty());
    EXPECT_TRUE(enabled("docs/Guide.md"));
}

TEST_F(ExplorerDockTest, SwitchingSectionsReportsTheNewSectionsCurrentPath) {
    ASSERT_TRUE(project_.open());
    dock_.setCurrentSection(ExplorerDock::ProjectObjects);
    // Created after the switch to this section, so the first signal counted is that of the
    // selection.
    QSignalSpy changed(&dock_, &ExplorerDock::currentPathChanged);
    dock_.selectPath(project_.path("runs/Quarterly.runplan.json"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), project_.path("runs/Quarterly.runplan.json"));

    dock_.setCurrentSection(ExplorerDock::DataInputs);
    ASSERT_EQ(changed.count(), 2);
    // Nothing is current in this section, and the switch reports that as an empty path. Listeners
    // are thus not left with the path of the section before.
    EXPECT_EQ(changed.at(1).at(0).toString(), QString());
    dock_.setCurrentSection(ExplorerDock::ProjectObjects);
    // Each of the two sections kept its own current item, so coming back reports the run plan
    // again without a new selection.
    EXPECT_EQ(changed.at(2).at(0).toString(), project_.path("runs/Quarterly.runplan.json"));

    // A group is current: no path.
    dock_.treeView(ExplorerDock::ProjectObjects)
        ->setCurrentIndex(item(dock_, ExplorerDock::ProjectObjects, "Run Plans (1)"));
    EXPECT_EQ(changed.last().at(0).toString(), QString());
    // A path the section does not show changes nothing.
    dock_.selectPath(project_.path("data/raw/extract.xlsx"));
    // The spreadsheet belongs to the data inputs, so selecting it here must neither switch the
    // section nor clear the current group.
    EXPECT_EQ(dock_.treeView(ExplorerDock::ProjectObjects)->currentIndex(),
              item(dock_, ExplorerDock::ProjectObjects, "Run Plans (1)"));
}

TEST_F(ExplorerDockTest, FocusFilterSelectsTheFilterText) {
    ASSERT_TRUE(project_.open());
    dock_.show();
    // Keyboard focus needs a window that is really showing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock_));
    dock_.setFilterText(QStringLiteral("qx"));
    // Puts the focus elsewhere first, so that finding it in the filter is due to the call below.
    dock_.treeView(ExplorerDock::ModelComponents)->setFocus();
    dock_.focusFilter();
    auto* filter = dock_.findChild<QLineEdit*>("explorerFilter");
    EXPECT_TRUE(filter->hasFocus());
    // With the old text selected, typing replaces it.
    EXPECT_EQ(filter->selectedText(), "qx");
}

// Both projects have a group of libraries with the same text. If the closed state outlived the
// first project, the group would come up closed in the second one.
TEST_F(ExplorerDockTest, ClosingEmptiesTheSectionsAndTheNextProjectIsAFirstBuildAgain) {
    // Only supplies a second folder on disk. The dock is bound to the session of the first
    // project, so that session has to open it.
    test::ExplorerProject other;
    ASSERT_TRUE(project_.open());
    dock_.treeView(ExplorerDock::ModelComponents)
        ->collapse(item(dock_, ExplorerDock::ModelComponents, "Libraries (2)"));

    // Closing disables the dock and empties the typed models, which also makes the wait for new
    // rows below meaningful.
    project_.session().close();
    EXPECT_FALSE(dock_.isEnabled());
    for (const ExplorerDock::Section section : kTypedSections)
        EXPECT_EQ(dock_.typedModel(section)->rowCount(), 0);

    // The same session opens the other project folder.
    ASSERT_TRUE(project_.session().open(other.root()).isEmpty());
    EXPECT_TRUE(dock_.isEnabled());
    EXPECT_EQ(files(dock_).filePath(dock_.treeView(ExplorerDock::Files)->rootIndex()),
              other.root());
    // The rows may arrive after the open call has returned, so this waits for the first of them,
    // for at most 30 seconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dock_.typedModel(ExplorerDock::ModelComponents)->rowCount() > 0; }, 30000));
    EXPECT_TRUE(dock_.treeView(ExplorerDock::ModelComponents)
                    ->isExpanded(item(dock_, ExplorerDock::ModelComponents, "Libraries (2)")));
}

// A filter typed in one project is gone with it: the next project shows in full, in every
// section.
TEST_F(ExplorerDockTest, ClosingClearsTheFilterSoTheNextProjectShowsInFull) {
    test::ExplorerProject other;
    ASSERT_TRUE(project_.open());
    // Affects both kinds of filtering, the dimmed rows of the typed sections and the disabled
    // files, so both have to be undone.
    dock_.setFilterText(QStringLiteral("csv"));

    project_.session().close();
    // Checked before the next project opens, which shows that it is the closing that clears the
    // filter.
    EXPECT_EQ(dock_.filterText(), "");
    EXPECT_TRUE(files(dock_).nameFilters().isEmpty());

    ASSERT_TRUE(project_.session().open(other.root()).isEmpty());
    // Without the wait the models could still be empty, and the check for dimmed rows would pass
    // without having looked at one.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dock_.typedModel(ExplorerDock::DataInputs)->rowCount() > 0; }, 30000));
    for (const ExplorerDock::Section section : kTypedSections)
        EXPECT_EQ(dimmedTexts(dock_, section), QStringList());
    const QFileSystemModel& model = files(dock_);
    // The filter "csv" would disable this file, so its being enabled shows that no name filter was
    // carried over.
    EXPECT_TRUE(model.flags(model.index(other.path("docs/Guide.md"))).testFlag(Qt::ItemIsEnabled));
}

} // namespace
} // namespace kivo::studio
