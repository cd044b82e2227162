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

constexpr std::array kTypedSections{ExplorerDock::ModelComponents, ExplorerDock::DataInputs,
                                    ExplorerDock::ProjectObjects};

class ExplorerDockTest : public test::StudioTest {
protected:
    static QModelIndex item(ExplorerDock& dock, ExplorerDock::Section section, const char* text) {
        return test::findText(*dock.typedModel(section), QString::fromUtf8(text));
    }

    // The texts of the section's expanded items, depth first.
    static QStringList expandedTexts(ExplorerDock& dock, ExplorerDock::Section section) {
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
            if (test::findText(model, line.trimmed()).data(Qt::ForegroundRole).isValid())
                texts << line.trimmed();
        }
        return texts;
    }

    static QFileSystemModel& files(ExplorerDock& dock) {
        return *qobject_cast<QFileSystemModel*>(dock.treeView(ExplorerDock::Files)->model());
    }
};

TEST_F(ExplorerDockTest, ConstructionNamesEveryPartAndWaitsForAProject) {
    test::ExplorerProject project;
    ExplorerDock dock(&project.session(), nullptr);

    EXPECT_EQ(dock.objectName(), "ExplorerDock");
    EXPECT_EQ(dock.windowTitle(), "Explorer");
    EXPECT_FALSE(dock.isEnabled());
    auto* filter = dock.findChild<QLineEdit*>("explorerFilter");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->placeholderText(), "Filter objects…");
    EXPECT_TRUE(filter->isClearButtonEnabled());
    auto* sections = dock.findChild<QToolBox*>("explorerSections");
    ASSERT_NE(sections, nullptr);
    const QStringList titles{"Files", "Model Components", "Data Inputs", "Project Objects"};
    ASSERT_EQ(sections->count(), 4);
    for (int section = 0; section < 4; ++section) {
        SCOPED_TRACE(section);
        EXPECT_EQ(sections->itemText(section), titles[section]);
        QTreeView* view = dock.treeView(ExplorerDock::Section(section));
        EXPECT_EQ(view->objectName(), QStringLiteral("explorerView%1").arg(section));
        EXPECT_EQ(sections->widget(section), view);
        EXPECT_TRUE(view->isHeaderHidden());
        EXPECT_EQ(view->contextMenuPolicy(), Qt::CustomContextMenu);
        EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    }
    for (int column = 1; column < files(dock).columnCount(); ++column)
        EXPECT_TRUE(dock.treeView(ExplorerDock::Files)->isColumnHidden(column));
    EXPECT_TRUE(files(dock).isReadOnly());
    EXPECT_EQ(dock.currentSection(), ExplorerDock::ModelComponents);
    EXPECT_EQ(dock.typedModel(ExplorerDock::Files), nullptr);
    EXPECT_EQ(dock.typedModel(ExplorerDock::ModelComponents)->rowCount(), 0);
    EXPECT_TRUE(dock.currentPath().isEmpty());
}

TEST_F(ExplorerDockTest, SetCurrentSectionIgnoresValuesOutsideTheSections) {
    test::ExplorerProject project;
    ExplorerDock dock(&project.session(), nullptr);
    dock.setCurrentSection(ExplorerDock::DataInputs);
    dock.setCurrentSection(ExplorerDock::Section(4));
    dock.setCurrentSection(ExplorerDock::Section(-1));
    EXPECT_EQ(dock.currentSection(), ExplorerDock::DataInputs);
}

TEST_F(ExplorerDockTest, OpeningRootsTheFilesTreeAndExpandsEveryTopLevelRowOnce) {
    test::ExplorerProject project;
    ExplorerDock dock(&project.session(), nullptr);
    ASSERT_TRUE(project.open());

    EXPECT_TRUE(dock.isEnabled());
    EXPECT_EQ(files(dock).filePath(dock.treeView(ExplorerDock::Files)->rootIndex()),
              project.root());
    EXPECT_EQ(expandedTexts(dock, ExplorerDock::ModelComponents),
              (QStringList{"Libraries (2)", "Products (3)", "Roll-ups (1)", "Output Sets (1)"}));
    EXPECT_EQ(expandedTexts(dock, ExplorerDock::ProjectObjects),
              (QStringList{"Project Settings", "Scenarios (1)", "Run Plans (1)", "Run Configurations (1)",
                           "Run Results (1)", "Documentation (2)"}));

    // A later scan keeps what the user closed closed.
    QTreeView* view = dock.treeView(ExplorerDock::ModelComponents);
    view->collapse(item(dock, ExplorerDock::ModelComponents, "Products (3)"));
    ASSERT_TRUE(project.rescan());
    EXPECT_EQ(expandedTexts(dock, ExplorerDock::ModelComponents),
              (QStringList{"Libraries (2)", "Roll-ups (1)", "Output Sets (1)"}));
}

TEST_F(ExplorerDockTest, ARescanKeepsExpansionAndTheCurrentItemAcrossAddedAndRemovedFiles) {
    test::ExplorerProject project;
    ExplorerDock dock(&project.session(), nullptr);
    ASSERT_TRUE(project.open());
    dock.setCurrentSection(ExplorerDock::DataInputs);
    QTreeView* view = dock.treeView(ExplorerDock::DataInputs);
    view->collapse(item(dock, ExplorerDock::DataInputs, "Pipelines (1)"));
    view->expand(item(dock, ExplorerDock::DataInputs, "Mortality (2)"));
    view->expand(item(dock, ExplorerDock::DataInputs, "qx"));
    view->expand(item(dock, ExplorerDock::DataInputs, "Mortality (1)"));
    dock.selectPath(project.path("assumptions/mortality/qx.csv"));
    ASSERT_EQ(dock.currentPath(), project.path("assumptions/mortality/qx.csv"));
    // The other typed sections lose their current item at every rescan.
    dock.treeView(ExplorerDock::ProjectObjects)
        ->setCurrentIndex(item(dock, ExplorerDock::ProjectObjects, "Baseline"));

    project.write("assumptions/mortality/Ultimate.table.json");
    project.write("data/pipelines/Load.pipeline.json");
    project.remove("assumptions/lapse/Lapse2024.table.json");
    project.remove("assumptions/Mortality");
    project.remove("data/raw/lookup.json");
    QSignalSpy changed(&dock, &ExplorerDock::currentPathChanged);
    ASSERT_TRUE(project.rescan());

    EXPECT_EQ(dock.currentPath(), project.path("assumptions/mortality/qx.csv"));
    EXPECT_EQ(view->currentIndex(), item(dock, ExplorerDock::DataInputs, "payload: qx.csv"));
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).toString(), project.path("assumptions/mortality/qx.csv"));
    EXPECT_EQ(expandedTexts(dock, ExplorerDock::DataInputs),
              (QStringList{"Data Sources (1)", "Model Point Files (1)", "Assumption Tables (3)",
                           "Mortality (3)", "qx", "Spreadsheets & Data Files (2)"}));
    EXPECT_FALSE(dock.treeView(ExplorerDock::ProjectObjects)->currentIndex().isValid());

    // The current item's file is gone: nothing is current. The key of the family folder
    // removed before was forgotten, so the family comes back closed.
    dock.selectPath(project.path("data/raw/extract.xlsx"));
    project.remove("data/raw/extract.xlsx");
    project.write("assumptions/Mortality/Select.table.json");
    ASSERT_TRUE(project.rescan());
    EXPECT_TRUE(dock.currentPath().isEmpty());
    EXPECT_FALSE(view->currentIndex().isValid());
    EXPECT_FALSE(view->isExpanded(item(dock, ExplorerDock::DataInputs, "Mortality (1)")));
}

TEST_F(ExplorerDockTest, TheFilesSectionKeepsItsCurrentItemAcrossARescan) {
    test::ExplorerProject project;
    ExplorerDock dock(&project.session(), nullptr);
    ASSERT_TRUE(project.open());
    dock.setCurrentSection(ExplorerDock::Files);
    dock.selectPath(project.path("docs/Guide.md"));
    ASSERT_EQ(dock.currentPath(), project.path("docs/Guide.md"));
    project.write("docs/Other.md");
    ASSERT_TRUE(project.rescan());
    EXPECT_EQ(dock.currentPath(), project.path("docs/Guide.md"));
}

TEST_F(ExplorerDockTest, TheFilterDimsWhatDoesNotMatchAndOpensWhatHoldsAMatch) {
    test::ExplorerProject project;
    ExplorerDock dock(&project.session(), nullptr);
    ASSERT_TRUE(project.open());
    QTreeView* view = dock.treeView(ExplorerDock::DataInputs);
    view->collapse(item(dock, ExplorerDock::DataInputs, "Assumption Tables (4)"));

    dock.setFilterText(QStringLiteral("  CSV "));
    EXPECT_EQ(dock.filterText(), "  CSV ");
    // Groups match by title, never by count; objects by their text.
    EXPECT_EQ(dimmedTexts(dock, ExplorerDock::DataInputs),
              (QStringList{"Data Sources (1)", "Admin", "Pipelines (1)", "Clean",
                           "Mortality (1)", "Select", "Expense (0)", "Global (0)", "Lapse (1)",
                           "Lapse2024", "Other (1)", "Stray", "Spreadsheets & Data Files (3)", "extract.xlsx",
                           "lookup.json", "report.xlsx"}));
    const QBrush dim = dock.palette().brush(QPalette::Disabled, QPalette::Text);
    EXPECT_EQ(item(dock, ExplorerDock::DataInputs, "Admin").data(Qt::ForegroundRole).value<QBrush>(),
              dim);
    for (const char* opened : {"Model Point Files (1)", "Assumption Tables (4)", "Economic (1)",
                               "Mortality (2)", "qx"}) {
        SCOPED_TRACE(opened);
        EXPECT_TRUE(view->isExpanded(item(dock, ExplorerDock::DataInputs, opened)));
    }

    // A matching group keeps its colour while its children are dimmed.
    dock.setFilterText(QStringLiteral("pipe"));
    EXPECT_FALSE(item(dock, ExplorerDock::DataInputs, "Pipelines (1)")
                     .data(Qt::ForegroundRole)
                     .isValid());
    EXPECT_TRUE(item(dock, ExplorerDock::DataInputs, "Clean").data(Qt::ForegroundRole).isValid());

    // Spaces alone clear the filter; what it opened stays open and is kept by the next scan.
    dock.setFilterText(QStringLiteral("   "));
    for (const ExplorerDock::Section section : kTypedSections)
        EXPECT_TRUE(dimmedTexts(dock, section).isEmpty());
    ASSERT_TRUE(project.rescan());
    EXPECT_TRUE(view->isExpanded(item(dock, ExplorerDock::DataInputs, "Assumption Tables (4)")));
    EXPECT_TRUE(view->isExpanded(item(dock, ExplorerDock::DataInputs, "qx")));
}

TEST_F(ExplorerDockTest, TheFilterDisablesNonMatchingFilesButNoFolder) {
    test::ExplorerProject project;
    ExplorerDock dock(&project.session(), nullptr);
    ASSERT_TRUE(project.open());
    QFileSystemModel& model = files(dock);
    dock.setFilterText(QStringLiteral("csv"));
    EXPECT_EQ(model.nameFilters(), QStringList{"*csv*"});
    struct Case {
        const char* path;
        bool enabled;
    };
    const Case cases[] = {
        {"assumptions/mortality/qx.csv", true},
        {"assumptions/mortality/qx.table.json", false},
        {"assumptions/mortality", true},
        {"docs/Guide.md", false},
        {"docs", true},
    };
    const auto enabled = [&](const char* path) {
        return model.flags(model.index(project.path(path))).testFlag(Qt::ItemIsEnabled);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(enabled(c.path), c.enabled);
    }
    dock.setFilterText(QStringLiteral("CSV")); // matching ignores case
    EXPECT_TRUE(enabled("assumptions/mortality/qx.csv"));
    dock.setFilterText(QString());
    EXPECT_TRUE(model.nameFilters().isEmpty());
    EXPECT_TRUE(enabled("docs/Guide.md"));
}

TEST_F(ExplorerDockTest, SwitchingSectionsReportsTheNewSectionsCurrentPath) {
    test::ExplorerProject project;
    ExplorerDock dock(&project.session(), nullptr);
    ASSERT_TRUE(project.open());
    dock.setCurrentSection(ExplorerDock::ProjectObjects);
    QSignalSpy changed(&dock, &ExplorerDock::currentPathChanged);
    dock.selectPath(project.path("runs/Quarterly.runplan.json"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), project.path("runs/Quarterly.runplan.json"));

    dock.setCurrentSection(ExplorerDock::DataInputs);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toString(), QString());
    dock.setCurrentSection(ExplorerDock::ProjectObjects);
    EXPECT_EQ(changed.at(2).at(0).toString(), project.path("runs/Quarterly.runplan.json"));

    // A group is current: no path.
    dock.treeView(ExplorerDock::ProjectObjects)
        ->setCurrentIndex(item(dock, ExplorerDock::ProjectObjects, "Run Plans (1)"));
    EXPECT_EQ(changed.last().at(0).toString(), QString());
    // A path the section does not show changes nothing.
    dock.selectPath(project.path("data/raw/extract.xlsx"));
    EXPECT_EQ(dock.treeView(ExplorerDock::ProjectObjects)->currentIndex(),
              item(dock, ExplorerDock::ProjectObjects, "Run Plans (1)"));
}

TEST_F(ExplorerDockTest, FocusFilterSelectsTheFilterText) {
    test::ExplorerProject project;
    ExplorerDock dock(&project.session(), nullptr);
    ASSERT_TRUE(project.open());
    dock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
    dock.setFilterText(QStringLiteral("qx"));
    dock.treeView(ExplorerDock::ModelComponents)->setFocus();
    dock.focusFilter();
    auto* filter = dock.findChild<QLineEdit*>("explorerFilter");
    EXPECT_TRUE(filter->hasFocus());
    EXPECT_EQ(filter->selectedText(), "qx");
}

TEST_F(ExplorerDockTest, ClosingEmptiesTheSectionsAndTheNextProjectIsAFirstBuildAgain) {
    test::ExplorerProject project;
    test::ExplorerProject other;
    ExplorerDock dock(&project.session(), nullptr);
    ASSERT_TRUE(project.open());
    dock.treeView(ExplorerDock::ModelComponents)
        ->collapse(item(dock, ExplorerDock::ModelComponents, "Libraries (2)"));

    project.session().close();
    EXPECT_FALSE(dock.isEnabled());
    for (const ExplorerDock::Section section : kTypedSections)
        EXPECT_EQ(dock.typedModel(section)->rowCount(), 0);

    // The same session opens the other project folder.
    ASSERT_TRUE(project.session().open(other.root()).isEmpty());
    EXPECT_TRUE(dock.isEnabled());
    EXPECT_EQ(files(dock).filePath(dock.treeView(ExplorerDock::Files)->rootIndex()),
              other.root());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dock.typedModel(ExplorerDock::ModelComponents)->rowCount() > 0; }, 30000));
    EXPECT_TRUE(dock.treeView(ExplorerDock::ModelComponents)
                    ->isExpanded(item(dock, ExplorerDock::ModelComponents, "Libraries (2)")));
}

} // namespace
} // namespace kivo::studio
