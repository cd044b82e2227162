// The explorer over a project with objects of every kind: each section as the first scan
// leaves it, a folder of the Files tree opened, and the Data Inputs section filtered.
#include "studio/panels/explorer/explorer_dock.h"
#include "studio/panels/tests/support/explorer_project.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/screen_capture.h"

#include <QFileSystemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

const QSize kDockSize(320, 720);

class ExplorerScreens : public test::StudioTest {
protected:
    void SetUp() override { ASSERT_TRUE(project_.open()); }

    ::testing::AssertionResult shoot(ExplorerDock::Section section, const char* name) {
        dock_.setCurrentSection(section);
        return test::writeScreen(test::renderWidget(dock_, kDockSize), QString::fromLatin1(name));
    }

    test::ExplorerProject project_;
    ExplorerDock dock_{&project_.session(), nullptr};
};

TEST_F(ExplorerScreens, EachSection) {
    EXPECT_TRUE(shoot(ExplorerDock::ModelComponents, "explorer-model-components"));
    EXPECT_TRUE(shoot(ExplorerDock::DataInputs, "explorer-data-inputs"));
    EXPECT_TRUE(shoot(ExplorerDock::ProjectObjects, "explorer-project-objects"));

    // The Files tree reads its folders in the background.
    QTreeView* files = dock_.treeView(ExplorerDock::Files);
    auto* model = qobject_cast<QFileSystemModel*>(files->model());
    for (const char* folder : {"assumptions", "assumptions/mortality"}) {
        const QModelIndex index = model->index(project_.path(folder));
        files->expand(index);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(index) > 0; }, 30000));
    }
    EXPECT_TRUE(shoot(ExplorerDock::Files, "explorer-files"));
}

TEST_F(ExplorerScreens, Filtered) {
    dock_.setFilterText(QStringLiteral("csv"));
    EXPECT_TRUE(shoot(ExplorerDock::DataInputs, "explorer-data-inputs-filtered"));
    EXPECT_TRUE(shoot(ExplorerDock::ModelComponents, "explorer-model-components-filtered"));
}

} // namespace
} // namespace kivo::studio
