/*
 * Drives the explorer's context menus and the activation of its items, and compares what comes
 * out: menu entries as text, the dock's signals as recorded lines, desktop launches and clipboard
 * contents. A target names an item; the fixture turns it into a model index, then into a point in
 * the tree, opens the menu there and may choose an entry. The recorded lines are shared between
 * the slots connected in SetUp and the test bodies, so tests that run several cases clear them
 * before each action.
 */
#include "studio/panels/explorer/explorer_dock.h"

#include "core/tests/support/text_printers.h"
#include "studio/panels/forms/object_form_dialog.h"
#include "studio/panels/tests/support/explorer_probe.h"
#include "studio/panels/tests/support/explorer_project.h"
#include "studio/platform.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/recording_launcher.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileSystemModel>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace kivo::studio {
namespace {

// Where an item is: a section and the item's text in a typed section, or its relative path in
// the Files section ("" for the empty space below the rows there and in a typed section).
struct Target {
    // Also the section that indexOf brings to the front before anything is clicked.
    ExplorerDock::Section section;
    // A group's text includes its count, which is what tells the two mortality families apart:
    // "Mortality (1)" and "Mortality (2)".
    const char* item;
};

// Shows the dock over an open project and records its requests. Menus and clicks aim at points in
// a viewport, so the dock needs a real size and an exposed window before a test body runs.
class ExplorerMenuTest : public test::StudioTest {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs against
        // a project that did not open.
        ASSERT_TRUE(project_.open());
        dock_->resize(360, 1000);
        dock_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dock_.get()));
        // Every request as one line, the project root written as <root>.
        const auto record = [this](const char* name) {
            // The outer lambda fixes the signal's name and the inner one takes whatever arguments
            // that signal carries. The name is captured as a pointer, which is fine for the string
            // literals passed below but not for a temporary.
            return [this, name](const auto&... arguments) {
                // The fold below appends the arguments in order, each through the text overload of
                // its type, so a kind and a path give "newObjectRequested runPlan <root>".
                QStringList line{QString::fromUtf8(name)};
                (line << ... << text(arguments));
                // Replacing the root keeps the expected lines independent of the folder the test
                // project lives in.
                requests_ << line.join(u' ').replace(project_.root(), QStringLiteral("<root>"));
            };
        };
        connect(&ExplorerDock::openRequested, record("openRequested"));
        connect(&ExplorerDock::newObjectRequested, record("newObjectRequested"));
        connect(&ExplorerDock::newFolderRequested, record("newFolderRequested"));
        connect(&ExplorerDock::renameRequested, record("renameRequested"));
        connect(&ExplorerDock::duplicateRequested, record("duplicateRequested"));
        connect(&ExplorerDock::deleteRequested, record("deleteRequested"));
        connect(&ExplorerDock::propertiesRequested, record("propertiesRequested"));
        connect(&ExplorerDock::runPlanRequested, record("runPlanRequested"));
        connect(&ExplorerDock::pipelineRequested, record("pipelineRequested"));
        connect(&ExplorerDock::openJsonRequested, record("openJsonRequested"));
    }

    // The dock is both sender and context object, so a connection ends when the dock is destroyed.
    template <typename Signal, typename Slot> void connect(Signal signal, Slot slot) {
        QObject::connect(dock_.get(), signal, dock_.get(), slot);
    }
    // These overloads are what the recorder can print. A signal with an argument that converts to
    // neither type needs a further overload before it can be recorded.
    static QString text(const QString& value) { return value; }
    static QString text(ObjectKind kind) { return objectKindId(kind); }

    // The target's index, with its section showing; invalid for empty space.
    QModelIndex indexOf(const Target& target) {
        // Done first because the point computed later is only useful in the tree that is showing.
        dock_->setCurrentSection(target.section);
        // Typed sections are searched by displayed text. An empty text goes through the same
        // search and is expected to find nothing.
        if (target.section != ExplorerDock::Files)
            return test::findText(*dock_->typedModel(target.section), target.item);
        // The empty path stands for the space below the rows, so it must give no index instead of
        // being looked up as a path.
        if (*target.item == '\0')
            return {};
        // Relies on the Files view using the file system model directly; with a proxy in between,
        // the cast would give null and the index would belong to the wrong model.
        auto& model = *qobject_cast<QFileSystemModel*>(view(target.section).model());
        return model.index(project_.path(target.item));
    }

    QTreeView& view(ExplorerDock::Section section) { return *dock_->treeView(section); }

    // Finds the place to click: on the item when it has an index, otherwise near the bottom edge
    // of the viewport.
    QPoint pointOf(const Target& target) {
        const QModelIndex index = indexOf(target);
        if (index.isValid())
            return test::pointOf(view(target.section), index);
        // Without this check a misspelt item would quietly become a click on empty space. It does
        // not abort, because the fatal assertions cannot be used in a function that returns a
        // value.
        EXPECT_EQ(*target.item, '\0') << "no item " << target.item;
        QWidget* viewport = view(target.section).viewport();
        // Halfway across and five pixels above the bottom edge. This is empty space only while the
        // rows do not fill the viewport, so the dock's height of 1000 matters here.
        return {viewport->width() / 2, viewport->height() - 5};
    }

    // Opens the target's menu and returns what it showed. With no entry given the menu is only
    // read; otherwise the entry with that text is chosen, which may send a request.
    test::MenuCapture menuOf(const Target& target, const QString& choose = {}) {
        // Computed before the menu is opened, since this step also switches to the target's
        // section.
        const QPoint point = pointOf(target);
        return test::openContextMenu(view(target.section), point, choose);
    }

    // Declared before the dock, which holds a pointer to its session, so that it is built first
    // and destroyed last.
    test::ExplorerProject project_;
    std::unique_ptr<ExplorerDock> dock_ =
        std::make_unique<ExplorerDock>(&project_.session(), nullptr);
    // The recorded requests in the order they were sent, one line each.
    QStringList requests_;
};

// Reads the menu of one item after another and compares the entries as an exact list, so order and
// separators count as well. A separator is written as "|", and the submenu's entry ends in an
// arrow.
TEST_F(ExplorerMenuTest, EachKindOfItemOffersItsEntries) {
    // The wording depends on the platform, so it is asked for and not spelled out.
    const QString reveal = platform::revealActionText();
    const QStringList fileTail{"Open with Default Application",
                               reveal,
                               "Copy Path",
                               "Copy Relative Path",
                               "|",
                               "Rename…",
                               "Duplicate…",
                               "Move to Trash…",
                               "|",
                               "Properties"};
    // The folder entries come in two parts because the project root takes this head but offers
    // neither renaming nor moving to the trash.
    const QStringList folderHead{"New Folder…", "New Object ▸", "|",
                                 reveal,        "Copy Path",    "Copy Relative Path"};
    const QStringList folderTail{"|", "Rename…", "Move to Trash…", "|", "Properties"};
    // The lists differ only in how the item is opened: two entries before the ten of the tail for
    // a kind with a form, one entry for a kind without.
    const QStringList withForm = QStringList{"Edit Properties…", "Open as JSON"} + fileTail;
    const QStringList withoutForm = QStringList{"Open"} + fileTail;
    // Run plans, run configurations, scenarios, products and mortality tables open in their
    // form once the form of their kind exists.
    const auto opening = [&](ObjectKind kind) {
        // Decided at run time, so a kind that gains a form moves from the single entry to the two
        // form entries without a change to the table.
        return ObjectFormDialog::hasForm(kind) ? withForm : withoutForm;
    };
    struct Case {
        Target target;
        QStringList entries; // empty: no menu
    };
    // The group texts depend on what the test project holds: with a fourth product in it,
    // "Products (3)" would no longer be found and its case would fail in pointOf.
    const Case cases[] = {
        // Groups: their New entry, and the reveal entry when their folder exists.
        {{ExplorerDock::ModelComponents, "Libraries (2)"}, {"New Library…", reveal}},
        {{ExplorerDock::ModelComponents, "Products (3)"}, {"New Product…", reveal}},
        {{ExplorerDock::ModelComponents, "Roll-ups (1)"}, {"New Roll-up…", reveal}},
        {{ExplorerDock::ModelComponents, "Output Sets (1)"}, {"New Output Set…", reveal}},
        {{ExplorerDock::DataInputs, "Data Sources (1)"}, {"New Data Source…", reveal}},
        {{ExplorerDock::DataInputs, "Pipelines (1)"}, {"New Pipeline…", reveal}},
        {{ExplorerDock::DataInputs, "Model Point Files (1)"}, {}},
        {{ExplorerDock::DataInputs, "Assumption Tables (4)"}, {"New Assumption Table…", reveal}},
        {{ExplorerDock::DataInputs, "Mortality (2)"}, {"New Mortality Table…", reveal}},
        {{ExplorerDock::DataInputs, "Mortality (1)"}, {"New Assumption Table…", reveal}},
        {{ExplorerDock::DataInputs, "Other (1)"}, {"New Assumption Table…"}}, // no folder yet
        {{ExplorerDock::DataInputs, "Spreadsheets & Data Files (3)"}, {}},
        {{ExplorerDock::ProjectObjects, "Scenarios (1)"}, {"New Scenario…", reveal}},
        {{ExplorerDock::ProjectObjects, "Run Plans (1)"}, {"New Run Plan…", reveal}},
        {{ExplorerDock::ProjectObjects, "Run Configurations (1)"},
         {"New Run Configuration…", reveal}},
        {{ExplorerDock::ProjectObjects, "Run Results (1)"}, {}},
        {{ExplorerDock::ProjectObjects, "Documentation (2)"}, {"New Document…", reveal}},
        // Objects: the form kinds, the runnable kinds, the others.
        {{ExplorerDock::ProjectObjects, "Quarterly"},
         QStringList{"Run…", "|"} + opening(ObjectKind::RunPlan)},
        {{ExplorerDock::ProjectObjects, "Standard"}, opening(ObjectKind::RunConfig)},
        {{ExplorerDock::ProjectObjects, "Baseline"}, opening(ObjectKind::Scenario)},
        {{ExplorerDock::ModelComponents, "TermLife"}, opening(ObjectKind::Product)},
        {{ExplorerDock::DataInputs, "qx"}, opening(ObjectKind::MortalityTable)},
        {{ExplorerDock::DataInputs, "Clean"}, QStringList{"Run Pipeline", "|"} + withoutForm},
        {{ExplorerDock::DataInputs, "Lapse2024"}, withoutForm},
        {{ExplorerDock::DataInputs, "payload: qx.csv"}, withoutForm},
        {{ExplorerDock::DataInputs, "term_life.csv"}, withoutForm},
        {{ExplorerDock::ModelComponents, "Age"}, withoutForm},
        {{ExplorerDock::ProjectObjects, "Guide.md"}, withoutForm},
        {{ExplorerDock::ProjectObjects, "Project Settings"},
         {"Open", "Open with Default Application", reveal, "Copy Path", "Copy Relative Path", "|",
          "Properties"}},
        // Folders: never a duplicate; libraries add a variable, run results open first.
        {{ExplorerDock::ModelComponents, "core"},
         QStringList{"New Variable…"} + folderHead + folderTail},
        {{ExplorerDock::ProjectObjects, "20260101-000000-ab12"},
         QStringList{"Open Results", "|"} + folderHead + folderTail},
        {{ExplorerDock::Files, "results/20260101-000000-ab12"},
         QStringList{"Open Results", "|"} + folderHead + folderTail},
        {{ExplorerDock::Files, "model/libraries/extra"},
         QStringList{"New Variable…"} + folderHead + folderTail},
        {{ExplorerDock::Files, "docs"}, folderHead + folderTail},
        {{ExplorerDock::Files, "docs/Guide.md"}, withoutForm},
        {{ExplorerDock::Files, "runs/Quarterly.runplan.json"},
         QStringList{"Run…", "|"} + opening(ObjectKind::RunPlan)},
        // The project root below the Files rows; nothing below a typed section's rows.
        {{ExplorerDock::Files, ""}, folderHead + QStringList{"|", "Properties"}},
        {{ExplorerDock::ModelComponents, ""}, {}},
    };
    for (const Case& c : cases) {
        // Puts the section number and the item into a failure message, as the cases share the same
        // two expectations.
        SCOPED_TRACE(
            QStringLiteral("%1 %2").arg(int(c.target.section)).arg(c.target.item).toStdString());
        const test::MenuCapture menu = menuOf(c.target);
        // An empty list means that no menu may open at all. The entries alone could not tell a
        // menu that did not open from one that opened empty.
        EXPECT_EQ(menu.shown, !c.entries.isEmpty());
        EXPECT_EQ(menu.entries, c.entries);
    }
    EXPECT_TRUE(requests_.isEmpty()) << "reading a menu requests nothing";
}

// Library and variable are not in this list. They are reached through "New Library…" on the group
// and "New Variable…" on a library's folder, as the next test shows.
TEST_F(ExplorerMenuTest, NewObjectListsEveryCreatableKind) {
    const test::MenuCapture menu = menuOf({ExplorerDock::Files, "docs"});
    EXPECT_EQ(menu.submenu,
              (QStringList{"Data Source…", "Pipeline…", "Assumption Table…", "Mortality Table…",
                           "Product…", "Roll-up…", "Output Set…", "Scenario…", "Run Plan…",
                           "Run Configuration…", "Document…"}));
}

// Chooses one entry per case and expects a single request. Run plans and pipelines are requested
// by name, the other objects by path. A library is a folder, so "New Library…" asks for a new
// folder and not for an object.
TEST_F(ExplorerMenuTest, EveryEntryRequestsWithItsPath) {
    struct Case {
        Target target;
        // The entry's text, which may also sit in the submenu: "Run Plan…" on the project root is
        // found under "New Object".
        const char* entry;
        // The whole recorded line, the signal's name followed by its arguments.
        const char* request;
    };
    // Two target folders are easy to miss: the group of all assumption tables creates in
    // assumptions/global, and "Other" names assumptions/other although that folder does not exist
    // yet.
    const Case cases[] = {
        {{ExplorerDock::DataInputs, "Lapse2024"},
         "Open",
         "openRequested <root>/assumptions/lapse/Lapse2024.table.json"},
        {{ExplorerDock::DataInputs, "qx"},
         "Edit Properties…",
         "openRequested <root>/assumptions/mortality/qx.table.json"},
        {{ExplorerDock::DataInputs, "qx"},
         "Open as JSON",
         "openJsonRequested <root>/assumptions/mortality/qx.table.json"},
        {{ExplorerDock::ProjectObjects, "20260101-000000-ab12"},
         "Open Results",
         "openRequested <root>/results/20260101-000000-ab12"},
        {{ExplorerDock::ProjectObjects, "Quarterly"}, "Run…", "runPlanRequested Quarterly"},
        {{ExplorerDock::DataInputs, "Clean"}, "Run Pipeline", "pipelineRequested Clean"},
        {{ExplorerDock::ModelComponents, "TermLife"},
         "Rename…",
         "renameRequested <root>/model/products/TermLife.product.json"},
        {{ExplorerDock::ModelComponents, "TermLife"},
         "Duplicate…",
         "duplicateRequested <root>/model/products/TermLife.product.json"},
        {{ExplorerDock::Files, "docs"}, "Move to Trash…", "deleteRequested <root>/docs"},
        {{ExplorerDock::ProjectObjects, "Project Settings"},
         "Properties",
         "propertiesRequested <root>/kivo.project.json"},
        {{ExplorerDock::Files, "docs"}, "New Folder…", "newFolderRequested <root>/docs"},
        {{ExplorerDock::Files, ""}, "Run Plan…", "newObjectRequested runPlan <root>"},
        {{ExplorerDock::ModelComponents, "core"},
         "New Variable…",
         "newObjectRequested variable <root>/model/libraries/core"},
        {{ExplorerDock::ModelComponents, "Libraries (2)"},
         "New Library…",
         "newFolderRequested <root>/model/libraries"},
        {{ExplorerDock::ModelComponents, "Products (3)"},
         "New Product…",
         "newObjectRequested product <root>/model/products"},
        {{ExplorerDock::DataInputs, "Assumption Tables (4)"},
         "New Assumption Table…",
         "newObjectRequested table <root>/assumptions/global"},
        {{ExplorerDock::DataInputs, "Mortality (2)"},
         "New Mortality Table…",
         "newObjectRequested mortalityTable <root>/assumptions/mortality"},
        {{ExplorerDock::DataInputs, "Other (1)"},
         "New Assumption Table…",
         "newObjectRequested table <root>/assumptions/other"},
        {{ExplorerDock::ProjectObjects, "Run Configurations (1)"},
         "New Run Configuration…",
         "newObjectRequested runConfig <root>/runs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // A line left from the case before would break the comparison with a single line.
        requests_.clear();
        EXPECT_TRUE(menuOf(c.target, QString::fromUtf8(c.entry)).shown);
        // Comparing the whole list also catches a second request sent by the same entry.
        EXPECT_EQ(requests_, QStringList{c.request});
    }
}

// These entries are carried out without a request, so their effect is read from the recorded
// launches and the clipboard, and the list of requests must still be empty at the end.
TEST_F(ExplorerMenuTest, DesktopAndClipboardEntries) {
    // Created before the first entry is chosen, as it collects the launches the entries cause.
    test::RecordingLauncher launcher;
    const QString reveal = platform::revealActionText();
    // Revealing is recorded with the encoded URL and opening with the readable one. The two forms
    // differ only when the path has characters that need encoding, such as a space in the
    // project's folder.
    const auto url = [&](const char* path, QUrl::ComponentFormattingOptions form) {
        return QUrl::fromLocalFile(project_.path(path)).toString(form);
    };
    menuOf({ExplorerDock::ProjectObjects, "Guide.md"}, reveal);
    menuOf({ExplorerDock::ProjectObjects, "Guide.md"}, "Open with Default Application");
    menuOf({ExplorerDock::ModelComponents, "Products (3)"}, reveal);
    EXPECT_EQ(launcher.launches,
              (QStringList{"showItems " + url("docs/Guide.md", QUrl::FullyEncoded),
                           "open " + url("docs/Guide.md", QUrl::PrettyDecoded),
                           "showItems " + url("model/products", QUrl::FullyEncoded)}));

    QClipboard* clipboard = QApplication::clipboard();
    menuOf({ExplorerDock::ProjectObjects, "Guide.md"}, "Copy Path");
    // The full path uses the platform's separators, while the relative path below keeps forward
    // slashes.
    EXPECT_EQ(clipboard->text(), QDir::toNativeSeparators(project_.path("docs/Guide.md")));
    menuOf({ExplorerDock::ProjectObjects, "Guide.md"}, "Copy Relative Path");
    EXPECT_EQ(clipboard->text(), "docs/Guide.md");
    menuOf({ExplorerDock::Files, ""}, "Copy Relative Path");
    // The root relative to itself is a dot and not an empty text.
    EXPECT_EQ(clipboard->text(), ".");
    EXPECT_TRUE(requests_.isEmpty());
}

TEST_F(ExplorerMenuTest, ActivationOpensFilesAndResultsAndTogglesOtherFolders) {
    struct Case {
        Target target;
        bool byKey;          // Return instead of a double click
        const char* request; // empty: the item's expansion toggles instead
    };
    const Case cases[] = {
        {{ExplorerDock::ProjectObjects, "Quarterly"},
         false,
         "openRequested <root>/runs/Quarterly.runplan.json"},
        {{ExplorerDock::ProjectObjects, "Guide.md"}, true, "openRequested <root>/docs/Guide.md"},
        {{ExplorerDock::ProjectObjects, "20260101-000000-ab12"},
         false,
         "openRequested <root>/results/20260101-000000-ab12"},
        {{ExplorerDock::ProjectObjects, "Scenarios (1)"}, false, ""},
        {{ExplorerDock::ModelComponents, "core"}, true, ""},
        {{ExplorerDock::Files, "results/20260101-000000-ab12"},
         false,
         "openRequested <root>/results/20260101-000000-ab12"},
        {{ExplorerDock::Files, "results/20260101-000000-ab12"},
         true,
         "openRequested <root>/results/20260101-000000-ab12"},
        {{ExplorerDock::Files, "docs"}, false, ""},
        {{ExplorerDock::Files, "docs"}, true, ""},
        {{ExplorerDock::Files, "docs/Guide.md"}, false, "openRequested <root>/docs/Guide.md"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.target.item).arg(c.byKey).toStdString());
        requests_.clear();
        const QModelIndex index = indexOf(c.target);
        // An invalid index counts as not expanded both before and after the action, so a missing
        // item has to stop the test here.
        ASSERT_TRUE(index.isValid());
        QTreeView& tree = view(c.target.section);
        // Expansion is judged as a change and not as a fixed state, because cases build on each
        // other: the double click on "docs" toggles it one way and the Return after it toggles it
        // back.
        const bool wasExpanded = tree.isExpanded(index);
        if (c.byKey) {
            // Return acts on the current item, so the item is made current first.
            tree.setCurrentIndex(index);
            QTest::keyClick(&tree, Qt::Key_Return);
        } else {
            test::doubleClick(tree, index);
        }
        // Tests the first character, so an empty text selects the toggling branch.
        if (*c.request) {
            EXPECT_EQ(requests_, QStringList{c.request});
            // A tree view expands on a double click by default, so this shows that opening a
            // results folder does not toggle it as well.
            EXPECT_EQ(tree.isExpanded(index), wasExpanded);
        } else {
            EXPECT_TRUE(requests_.isEmpty());
            EXPECT_NE(tree.isExpanded(index), wasExpanded);
        }
    }
}

// There is no rescan after the removal, so the item is still listed. The request is sent although
// the file is gone, which means its receiver has to cope with a missing file.
TEST_F(ExplorerMenuTest, AFileDeletedSinceTheScanStillOpens) {
    project_.remove("docs/Guide.md");
    const QModelIndex index = indexOf({ExplorerDock::ProjectObjects, "Guide.md"});
    view(ExplorerDock::ProjectObjects).setCurrentIndex(index);
    QTest::keyClick(&view(ExplorerDock::ProjectObjects), Qt::Key_Return);
    EXPECT_EQ(requests_, QStringList{"openRequested <root>/docs/Guide.md"});
}

} // namespace
} // namespace kivo::studio
