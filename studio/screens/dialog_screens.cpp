// The dialogs of the studio's panels, each as it opens and with a message shown.
#include "core/object_templates.h"
#include "core/project_layout.h"
#include "studio/panels/dialogs/about_dialog.h"
#include "studio/panels/dialogs/name_dialog.h"
#include "studio/panels/dialogs/new_project_dialog.h"
#include "studio/panels/dialogs/options_dialog.h"
#include "studio/panels/dialogs/run_dialog.h"
#include "studio/plain_text.h"
#include "studio/project_session.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/screen_capture.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

class DialogScreens : public test::StudioTest {
protected:
    static ::testing::AssertionResult shoot(QWidget& dialog, const char* name) {
        return test::writeScreen(
            test::renderWidget(dialog, dialog.sizeHint().expandedTo({480, 200})),
            QString::fromLatin1(name));
    }

    // The dialog as it opens, at the size it takes on the screen.
    static ::testing::AssertionResult shootAsShown(QWidget& dialog, const char* name) {
        dialog.show();
        if (!QTest::qWaitForWindowExposed(&dialog))
            return ::testing::AssertionFailure() << name << " was never shown";
        return test::writeScreen(dialog.grab().toImage(), QString::fromLatin1(name));
    }
};

TEST_F(DialogScreens, NameDialog) {
    QTemporaryDir folder;
    NameDialog dialog(NameDialog::Mode::Object, QStringLiteral("New Product"),
                      QStringLiteral("Name for the new product:"), QString(), folder.path(),
                      QStringLiteral(".product.json"));
    EXPECT_TRUE(shoot(dialog, "name-dialog-empty"));
    dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(QStringLiteral("2026 Base"));
    EXPECT_TRUE(shoot(dialog, "name-dialog-error"));
}

// A folder of 2,000 characters: its path is cut and wraps under the prompt, within the screen.
TEST_F(DialogScreens, NameDialogInADeepFolder) {
    // Folder names of some 200 characters each, with no blank to wrap at.
    QString folder = QStringLiteral("/Users/actuary/Projects");
    for (int level = 0; folder.size() < 2000; ++level)
        folder += QStringLiteral("/Sensitivity_%1_").arg(level) +
                  QStringLiteral("Quarterly_Valuation_Run_").repeated(8);
    NameDialog dialog(NameDialog::Mode::Folder, QStringLiteral("New Folder"),
                      QStringLiteral("Folder name:"), QString(), folder, QString());
    EXPECT_TRUE(shootAsShown(dialog, "name-dialog-deep-folder"));
}

// An error of 100,000 lines, each quoting a long value: the box shows the start of the first
// lines with notes, keeps the rest in its details and fits the screen with its button.
TEST_F(DialogScreens, ErrorBoxOfAHugeText) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Pipeline Failed"),
                    QStringLiteral("Conversion Error: Could not convert string '") +
                        QString(9000, u'Z') + QStringLiteral("\n") +
                        QStringLiteral("a\n").repeated(100000) + QStringLiteral("' to INT32"),
                    QMessageBox::Ok);
    showQuotedLabels(&box);
    EXPECT_TRUE(shootAsShown(box, "error-box-huge-text"));
}

TEST_F(DialogScreens, NewProjectDialog) {
    QTemporaryDir parent;
    NewProjectDialog dialog;
    dialog.setParentDirectory(parent.path());
    EXPECT_TRUE(shoot(dialog, "new-project-dialog-empty"));
    dialog.setProjectName(QStringLiteral("TOLI Review 2026"));
    EXPECT_TRUE(shoot(dialog, "new-project-dialog-filled"));
    dialog.setProjectName(QStringLiteral("   "));
    EXPECT_TRUE(shoot(dialog, "new-project-dialog-error"));
}

// A location of 2,000 characters: the summary cuts and wraps it within the screen.
TEST_F(DialogScreens, NewProjectDialogInADeepLocation) {
    QString location = QStringLiteral("/Users/actuary/Projects");
    for (int level = 0; location.size() < 2000; ++level)
        location += QStringLiteral("/Sensitivity_%1_").arg(level) +
                    QStringLiteral("Quarterly_Valuation_Run_").repeated(8);
    NewProjectDialog dialog;
    dialog.setParentDirectory(location);
    dialog.setProjectName(QStringLiteral("TOLI Review 2026"));
    EXPECT_TRUE(shootAsShown(dialog, "new-project-dialog-deep-location"));
}

TEST_F(DialogScreens, OptionsDialog) {
    OptionsDialog dialog;
    EXPECT_TRUE(shoot(dialog, "options-dialog"));
}

TEST_F(DialogScreens, RunDialog) {
    QTemporaryDir parent;
    const auto shootProject = [&](const QString& folder, bool withObjects, const char* name) {
        const Outcome<QString> root =
            ProjectLayout::create(parent.path(), folder, ProjectManifest::createDefault(folder));
        ASSERT_TRUE(root.ok());
        if (withObjects) {
            for (const char* plan : {"Base", "Stress"})
                ObjectTemplates::create(*root, ObjectKind::RunPlan, QString::fromLatin1(plan), {});
            ObjectTemplates::create(*root, ObjectKind::RunConfig, QStringLiteral("Quarterly"), {});
        }
        ProjectSession session;
        QSignalSpy scanned(&session, &ProjectSession::scanFinished);
        ASSERT_TRUE(session.open(*root).isEmpty());
        ASSERT_TRUE(scanned.wait(30000));
        RunDialog dialog(&session, QString());
        EXPECT_TRUE(shoot(dialog, name));
    };
    shootProject(QStringLiteral("Ready"), true, "run-dialog");
    shootProject(QStringLiteral("Empty"), false, "run-dialog-error");
}

TEST_F(DialogScreens, AboutDialog) {
    AboutDialog dialog;
    EXPECT_TRUE(shoot(dialog, "about-dialog"));
}

} // namespace
} // namespace kivo::studio
