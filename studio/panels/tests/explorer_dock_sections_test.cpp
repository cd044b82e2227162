/*
 * Checks how the explorer's typed sections arrange a scanned project: which groups and children
 * appear, in what order, and what data their items carry. The dock is built on a session first and
 * the project opened afterwards, which fills the section models. The tests then only read those
 * models, either as a whole in the form of indented lines or through one item found by its text.
 */
#include "studio/panels/explorer/explorer_dock.h"

#include "core/tests/support/text_printers.h"

#include "studio/panels/tests/support/explorer_probe.h"
#include "studio/panels/tests/support/explorer_project.h"
#include "studio/testing/isolated_settings.h"

#include <QDir>
#include <QStandardItemModel>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

using test::treeLines;

// The sections over the project with objects of every kind, opened and scanned.
class ExplorerSectionsTest : public test::StudioTest {
protected:
    // The members exist before SetUp runs, so the dock is already waiting when the project opens
    // and is filled by that opening.
    void SetUp() override { ASSERT_TRUE(project_.open()); }

    // Must stay above the dock, which keeps a pointer to its session.
    test::ExplorerProject project_;
    ExplorerDock dock_{&project_.session(), nullptr};
};

using ExplorerNewProjectTest = test::StudioTest;

// Compares whole trees, with two spaces of indentation per level, so an extra, missing or
// misplaced item fails too.
TEST_F(ExplorerSectionsTest, EachSectionGroupsTheProjectsObjectsByKind) {

    // A library is counted once whatever it holds: "Libraries (2)" stands for core and extra, not
    // for the variables Age and Lapse.
    const QStringList modelComponents{
        "Libraries (2)",   "  core",
        "    Age",
        "    Lapse", // in a sub-folder of its library
        "  extra",         "Products (3)",
        "  Broken", // unreadable definition: no child
        "  Shout",  // names its model point file with different case: no child
        "  TermLife",      "    Model points: term_life.csv",
        "Roll-ups (1)",    "  ByChannel",
        "Output Sets (1)", "  Standard",
    };
    // The counts follow two rules. "Assumption Tables (4)" counts definitions: Select, Lapse2024,
    // qx and Stray. A family counts its direct rows, so "Mortality (2)" is qx and qx.old.csv,
    // while the payload below qx adds nothing. The family counts therefore add up to 6.
    const QStringList dataInputs{
        "Data Sources (1)",
        "  Admin",
        "Pipelines (1)",
        "  Clean",
        "Model Point Files (1)",
        "  term_life.csv",
        "Assumption Tables (4)", // tables only, whatever the families hold besides
        "  Mortality (1)",       // the family folder "Mortality" sorts before lower-case names
        "    Select",
        "  Economic (1)",
        "    rates.csv",
        "  Expense (0)",
        "  Global (0)",
        "  Lapse (1)",
        "    Lapse2024",
        "  Mortality (2)",
        "    qx",
        "      payload: qx.csv",
        "    qx.old.csv", // not the payload of qx
        "  Other (1)",
        "    Stray", // a table definition outside assumptions/
        "Spreadsheets & Data Files (3)",
        "  extract.xlsx",
        "  lookup.json",
        "  report.xlsx", // a data file under results/ is left out, a spreadsheet is not
    };
    // The project settings are an object at the top level and not a group, so they carry no count.
    const QStringList projectObjects{
        "Project Settings",  "Scenarios (1)",   "  Baseline",
        "Run Plans (1)",     "  Quarterly",     "Run Configurations (1)",
        "  Standard",        "Run Results (1)", "  20260101-000000-ab12",
        "Documentation (2)", "  Guide.md",      "  README.md",
    };
    EXPECT_EQ(treeLines(*dock_.typedModel(ExplorerDock::ModelComponents)), modelComponents);
    EXPECT_EQ(treeLines(*dock_.typedModel(ExplorerDock::DataInputs)), dataInputs);
    EXPECT_EQ(treeLines(*dock_.typedModel(ExplorerDock::ProjectObjects)), projectObjects);
    // The Files section shows the file system directly and has no typed model, so callers must
    // expect null for it.
    EXPECT_EQ(dock_.typedModel(ExplorerDock::Files), nullptr);
}

// The standard families are listed even at zero. "Other" is missing because it only appears with a
// table outside them, like Stray in the project above.
TEST_F(ExplorerNewProjectTest, ShowsEveryGroupEmpty) {
    test::ExplorerProject project(true);
    // Built before the project opens, in the same order as in the fixture above.
    ExplorerDock dock(&project.session(), nullptr);
    ASSERT_TRUE(project.open());

    EXPECT_EQ(treeLines(*dock.typedModel(ExplorerDock::ModelComponents)),
              (QStringList{"Libraries (0)", "Products (0)", "Roll-ups (0)", "Output Sets (0)"}));
    EXPECT_EQ(
        treeLines(*dock.typedModel(ExplorerDock::DataInputs)),
        (QStringList{"Data Sources (0)", "Pipelines (0)", "Model Point Files (0)",
                     "Assumption Tables (0)", "  Economic (0)", "  Expense (0)", "  Global (0)",
                     "  Lapse (0)", "  Mortality (0)", "Spreadsheets & Data Files (0)"}));
    // The new project's README is its documentation.
    EXPECT_EQ(
        treeLines(*dock.typedModel(ExplorerDock::ProjectObjects)),
        (QStringList{"Project Settings", "Scenarios (0)", "Run Plans (0)", "Run Configurations (0)",
                     "Run Results (0)", "Documentation (1)", "  README.md"}));
}

// Groups are told from objects by these roles, which also say what a "New" entry creates and
// where. An empty folder in the table means that the group names none of its own.
TEST_F(ExplorerSectionsTest, GroupsCarryTheirKeyNewKindAndFolder) {
    struct Case {
        ExplorerDock::Section section;
        const char* text;
        // Holds no count, so it stays the same when objects come and go. The family's case is
        // kept, which separates "Mortality" from "mortality".
        const char* key;
        // The kind of object to create, or -1 for none. Libraries have -1 and still name a folder,
        // because a new library is a new folder.
        int newKind;
        const char* folder; // project-relative, empty for none
    };
    // Only the lower-case family creates mortality tables; the capitalised one creates plain
    // assumption tables like the other families.
    const Case cases[] = {
        {ExplorerDock::ModelComponents, "Libraries (2)", "g:libraries", -1, "model/libraries"},
        {ExplorerDock::ModelComponents, "Products (3)", "g:products", int(ObjectKind::Product), ""},
        {ExplorerDock::ModelComponents, "Roll-ups (1)", "g:rollups", int(ObjectKind::Rollup), ""},
        {ExplorerDock::ModelComponents, "Output Sets (1)", "g:outputsets",
         int(ObjectKind::OutputSet), ""},
        {ExplorerDock::DataInputs, "Data Sources (1)", "g:sources", int(ObjectKind::Source), ""},
        {ExplorerDock::DataInputs, "Pipelines (1)", "g:pipelines", int(ObjectKind::Pipeline), ""},
        {ExplorerDock::DataInputs, "Model Point Files (1)", "g:modelpoints", -1, ""},
        {ExplorerDock::DataInputs, "Assumption Tables (4)", "g:tables", int(ObjectKind::Table), ""},
        {ExplorerDock::DataInputs, "Mortality (1)", "g:family:Mortality", int(ObjectKind::Table),
         "assumptions/Mortality"},
        {ExplorerDock::DataInputs, "Mortality (2)", "g:family:mortality",
         int(ObjectKind::MortalityTable), "assumptions/mortality"},
        {ExplorerDock::DataInputs, "Other (1)", "g:family:other", int(ObjectKind::Table),
         "assumptions/other"},
        {ExplorerDock::DataInputs, "Spreadsheets & Data Files (3)", "g:datafiles", -1, ""},
        {ExplorerDock::ProjectObjects, "Scenarios (1)", "g:scenarios", int(ObjectKind::Scenario),
         ""},
        {ExplorerDock::ProjectObjects, "Run Plans (1)", "g:runplans", int(ObjectKind::RunPlan), ""},
        {ExplorerDock::ProjectObjects, "Run Configurations (1)", "g:runconfigs",
         int(ObjectKind::RunConfig), ""},
        {ExplorerDock::ProjectObjects, "Run Results (1)", "g:results", -1, ""},
        {ExplorerDock::ProjectObjects, "Documentation (2)", "g:docs", int(ObjectKind::Document),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QModelIndex group = test::findText(*dock_.typedModel(c.section), c.text);
        ASSERT_TRUE(group.isValid());
        EXPECT_TRUE(group.data(IsGroupRole).toBool());
        EXPECT_EQ(group.data(KeyRole).toString(), c.key);
        EXPECT_EQ(group.data(NewKindRole).toInt(), c.newKind);
        // With no folder in the table the role must be empty, not the project's root path.
        EXPECT_EQ(group.data(FolderRole).toString(),
                  *c.folder ? project_.path(c.folder) : QString());
        // The title is the text before the first " (", so "Mortality (2)" has the title
        // "Mortality".
        EXPECT_EQ(group.data(TitleRole).toString(),
                  QString::fromUtf8(c.text).section(QStringLiteral(" ("), 0, 0));
        // The role is not set at all, which is stricter than an empty path.
        EXPECT_FALSE(group.data(PathRole).isValid());
    }
}

// Checks items of different depth and kind. The path role is absolute, while the tool tip shows
// the path relative to the project.
TEST_F(ExplorerSectionsTest, ObjectItemsCarryTheirPathKindKeyAndToolTip) {
    struct Case {
        ExplorerDock::Section section;
        const char* text;
        ObjectKind kind;
        const char* path;
        const char* key; // the path's key unless given
    };
    // The product that owns the model points child. That child's key is "mp:" followed by the
    // product's path, so it differs from a key made of the csv file's own path.
    const QString termLife = project_.path("model/products/TermLife.product.json");
    const Case cases[] = {
        {ExplorerDock::ModelComponents, "core", ObjectKind::Library, "model/libraries/core", ""},
        {ExplorerDock::ModelComponents, "Lapse", ObjectKind::Variable,
         "model/libraries/core/sub/Lapse.var.json", ""},
        {ExplorerDock::ModelComponents, "Model points: term_life.csv", ObjectKind::ModelPoints,
         "data/modelpoints/term_life.csv", "mp:"},
        {ExplorerDock::DataInputs, "qx", ObjectKind::MortalityTable,
         "assumptions/mortality/qx.table.json", ""},
        {ExplorerDock::DataInputs, "payload: qx.csv", ObjectKind::DataFile,
         "assumptions/mortality/qx.csv", ""},
        {ExplorerDock::ProjectObjects, "Project Settings", ObjectKind::Project,
         "kivo.project.json", ""},
        {ExplorerDock::ProjectObjects, "20260101-000000-ab12", ObjectKind::RunResults,
         "results/20260101-000000-ab12", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QModelIndex item = test::findText(*dock_.typedModel(c.section), c.text);
        // Stops at the first item not found, since the reads below would only report empty values.
        ASSERT_TRUE(item.isValid());
        EXPECT_FALSE(item.data(IsGroupRole).toBool());
        EXPECT_EQ(item.data(PathRole).toString(), project_.path(c.path));
        EXPECT_EQ(item.data(KindRole).toInt(), int(c.kind));
        // The key in the table is just a marker for the exception. The full value needs the
        // project's folder, which is known only at run time.
        EXPECT_EQ(item.data(KeyRole).toString(),
                  *c.key ? QStringLiteral("mp:") + termLife : project_.path(c.path));
        // Two lines: the name of the kind, then the relative path with the platform's separators.
        EXPECT_EQ(item.data(Qt::ToolTipRole).toString(),
                  displayName(c.kind) + u'\n' + QDir::toNativeSeparators(c.path));
    }
}

} // namespace
} // namespace kivo::studio
