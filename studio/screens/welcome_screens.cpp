// The welcome page with no recent projects, and with two projects and one that went missing.
#include "studio/app_settings.h"
#include "studio/testing/isolated_settings.h"

#include "core/tests/support/text_printers.h"
#include "studio/testing/screen_capture.h"
#include "studio/welcome_page.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kivo::studio::AppSettings;
using kivo::studio::WelcomePage;

namespace {

class WelcomeScreens : public kivo::studio::test::StudioTest {};

const QSize kWindowSize(1100, 720);

// Adds no project, so the empty list depends on the test starting with settings that hold none.
TEST_F(WelcomeScreens, Empty) {
    WelcomePage page(nullptr);
    EXPECT_TRUE(kivo::studio::test::writeScreen(kivo::studio::test::renderWidget(page, kWindowSize),
                                                "welcome-empty"));
}

TEST_F(WelcomeScreens, WithRecentProjects) {
    QTemporaryDir dir;
    for (const char* name : {"Term Life 2025", "Annuity Pricing"}) {
        const QString root = dir.filePath(name);
        QDir().mkpath(root);
        QFile manifest(root + "/kivo.project.json");
        // Opening for writing creates the manifest, which stays empty: these projects need the
        // file to exist, not to have content.
        ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
        AppSettings::addRecentProject(root);
    }
    // This folder is never created, which makes it the missing project among the three.
    AppSettings::addRecentProject(dir.filePath("Archived Study"));
    // Built only after all three entries are stored, so the page has the full list from the start.
    WelcomePage page(nullptr);
    EXPECT_TRUE(kivo::studio::test::writeScreen(kivo::studio::test::renderWidget(page, kWindowSize),
                                                "welcome-recent"));
}

} // namespace
