/*
 * These tests cover the dialog that picks a run plan and a run configuration, and the memory of
 * the last pair chosen. Each one creates a project on disk, opens and scans it, and builds the
 * dialog on that session. Accepting the dialog stores both names under a settings prefix derived
 * from the project root, and the next dialog built for the same root reads them back. A choice is
 * read when a dialog is built, so checking it takes a new instance.
 */
#include "studio/panels/dialogs/run_dialog.h"

#include "core/object_templates.h"
#include "core/project_layout.h"
#include "core/project_manifest.h"
#include "core/stable_hash.h"
#include "studio/app_settings.h"
#include "studio/project_session.h"
#include "studio/testing/isolated_settings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kivo::studio {
namespace {

class RunDialogTest : public test::StudioTest {
protected:
    // A project holding the named run plans and run configurations, opened and scanned.
    std::unique_ptr<ProjectSession> openProject(const QStringList& plans,
                                                const QStringList& configs,
                                                const QString& folder = QStringLiteral("P")) {
        // Checks in this helper use EXPECT because the fatal ASSERT macros work only in functions
        // that return void.
        const Outcome<QString> root =
            ProjectLayout::create(parent_.path(), folder, ProjectManifest::createDefault(folder));
        EXPECT_TRUE(root.ok()) << root.error.toStdString();
        for (const QString& plan : plans)
            EXPECT_TRUE(ObjectTemplates::create(*root, ObjectKind::RunPlan, plan, {}).ok());
        for (const QString& config : configs)
            EXPECT_TRUE(ObjectTemplates::create(*root, ObjectKind::RunConfig, config, {}).ok());
        auto session = std::make_unique<ProjectSession>();
        // Opening the project starts the scan, so the spy has to be connected first. Waiting here
        // means a dialog built on the returned session finds its plans and configurations listed.
        QSignalSpy scanned(session.get(), &ProjectSession::scanFinished);
        EXPECT_TRUE(session->open(*root).isEmpty());
        EXPECT_TRUE(scanned.wait(30000));
        return session;
    }

    // Picks a list by its position among the child widgets: 0 is the plan and 1 the configuration.
    // Another combo box placed ahead of them would shift these numbers.
    static QComboBox* list(RunDialog& dialog, int which) {
        return dialog.findChildren<QComboBox*>().at(which);
    }
    static bool runEnabled(RunDialog& dialog) {
        return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
    }
    // click() has no effect on a disabled button, so this accepts the dialog only when a run is
    // allowed.
    static void run(RunDialog& dialog) {
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }

    // Holds the folders of every project a test creates and deletes them when the fixture is
    // destroyed.
    QTemporaryDir parent_;
};

TEST_F(RunDialogTest, AProjectWithoutAPlanOrAConfigurationCannotRun) {
    const QString message = QStringLiteral(
        "The project needs at least one run plan and one run configuration (File ▸ New Object).");
    struct Case {
        QStringList plans, configs;
    };
    const Case cases[] = {
        {{QStringLiteral("Base")}, {}},
        {{}, {QStringLiteral("Quick")}},
        {{}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The cases share one parent folder, so each needs a project folder of its own: P0, P1,
        // P2.
        auto session = openProject(c.plans, c.configs, QStringLiteral("P%1").arg(n++));
        RunDialog dialog(session.get(), QString());
        EXPECT_FALSE(dialog.hasChoices());
        EXPECT_FALSE(runEnabled(dialog));
        // The list that does have entries stays filled even though the run is blocked.
        EXPECT_EQ(list(dialog, 0)->count(), c.plans.size());
        EXPECT_EQ(list(dialog, 1)->count(), c.configs.size());
        // Looks through all labels for the exact text, so the test does not depend on where the
        // message stands.
        bool shown = false;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            shown = shown || label->text() == message;
        EXPECT_TRUE(shown);
    }
}

TEST_F(RunDialogTest, RemembersTheChoicePerProjectAcrossInstances) {
    auto session = openProject({QStringLiteral("Alpha"), QStringLiteral("Beta")},
                               {QStringLiteral("Fast"), QStringLiteral("Full")});
    {
        RunDialog dialog(session.get(), QString());
        // With nothing remembered, the first entry of each list is chosen.
        EXPECT_EQ(dialog.runPlan(), QStringLiteral("Alpha"));
        EXPECT_EQ(dialog.runConfig(), QStringLiteral("Fast"));
        list(dialog, 0)->setCurrentText(QStringLiteral("Beta"));
        list(dialog, 1)->setCurrentText(QStringLiteral("Full"));
        // Accepting is what stores the pair; the second entries were picked so that the next
        // dialog cannot match by default.
        run(dialog);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    {
        RunDialog dialog(session.get(), QString());
        EXPECT_EQ(dialog.runPlan(), QStringLiteral("Beta"));
        EXPECT_EQ(dialog.runConfig(), QStringLiteral("Full"));
        // Cancel stores nothing.
        list(dialog, 0)->setCurrentText(QStringLiteral("Alpha"));
        dialog.reject();
    }
    {
        // A plan named by the caller wins; the remembered configuration still applies.
        RunDialog dialog(session.get(), QStringLiteral("Alpha"));
        EXPECT_EQ(dialog.runPlan(), QStringLiteral("Alpha"));
        EXPECT_EQ(dialog.runConfig(), QStringLiteral("Full"));
    }
    {
        // A named plan that is not listed does not fall back to the remembered one.
        RunDialog dialog(session.get(), QStringLiteral("Gone"));
        // Beta is still remembered at this point, yet the first entry is chosen.
        EXPECT_EQ(dialog.runPlan(), QStringLiteral("Alpha"));
    }
    // Another project has its own memory.
    auto other = openProject({QStringLiteral("Alpha"), QStringLiteral("Beta")},
                             {QStringLiteral("Fast"), QStringLiteral("Full")}, QStringLiteral("Q"));
    // Both projects use the same names, so a shared memory would show up here as Beta.
    RunDialog dialog(other.get(), QString());
    EXPECT_EQ(dialog.runPlan(), QStringLiteral("Alpha"));
}

TEST_F(RunDialogTest, RememberedNamesMatchExactlyWithCase) {
    auto session = openProject({QStringLiteral("base"), QStringLiteral("other")},
                               {QStringLiteral("Quick")});
    const QString prefix = RunDialog::settingsPrefix(session->root());
    // Writes the remembered plan straight to the store under the dialog's own prefix, which allows
    // a spelling that no list entry has.
    AppSettings::openStore()->setValue(prefix + QStringLiteral("/plan"), QStringLiteral("Base"));
    RunDialog dialog(session.get(), QString());
    EXPECT_EQ(dialog.runPlan(), QStringLiteral("base"));
    AppSettings::openStore()->setValue(prefix + QStringLiteral("/plan"), QStringLiteral("other"));
    // "other" is the second entry, so finding it selected proves that the stored name was read and
    // not just the first entry taken.
    RunDialog again(session.get(), QString());
    EXPECT_EQ(again.runPlan(), QStringLiteral("other"));
}

// Pins the key format: if the hash or its spelling changed, choices stored earlier would no longer
// be found.
TEST_F(RunDialogTest, TheKeyIsTheRootHashInUnpaddedLowerCaseHex) {
    const QString prefix = RunDialog::settingsPrefix(QStringLiteral("/projects/p"));
    ASSERT_TRUE(prefix.startsWith(QStringLiteral("run/last/")));
    // "run/last/" is 9 characters long, so the rest is the hash alone.
    const QString digits = prefix.mid(9);
    EXPECT_EQ(digits, QString::number(stableHash64(QStringLiteral("/projects/p")), 16));
    // No zeros are added in front: a hash of 0x00ff would be spelled "ff".
    EXPECT_FALSE(digits.startsWith(u'0'));
    EXPECT_EQ(digits, digits.toLower());
    EXPECT_NE(RunDialog::settingsPrefix(QStringLiteral("/projects/q")), prefix);
}

} // namespace
} // namespace kivo::studio
