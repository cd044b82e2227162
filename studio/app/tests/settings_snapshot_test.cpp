/*
 * Checks that a SettingsSnapshot shows the user's values while it lives and that writes made
 * meanwhile are gone afterwards. The inner block sets its lifetime: the checks after it read the
 * user's store again.
 */
#include "studio/app/settings_snapshot.h"

#include "studio/app_settings.h"
#include "studio/testing/isolated_settings.h"

#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

class SettingsSnapshotTest : public test::StudioTest {};

TEST_F(SettingsSnapshotTest, ReadsTheUsersValuesAndThrowsItsOwnWritesAway) {
    AppSettings::setLastProject("/p/user");
    AppSettings::addRecentProject("/p/user");
    // A zero byte, a byte that is not valid UTF-8 and a line break: the copy has to carry binary
    // values through a settings file unharmed.
    const QByteArray geometry = QByteArrayLiteral("geo\0\xff\nmetry");
    AppSettings::saveWindowLayout(geometry, "state");
    const QString userFile = AppSettings::storeFile();
    {
        const SettingsSnapshot snapshot;
        EXPECT_NE(AppSettings::storeFile(), userFile);
        EXPECT_EQ(AppSettings::lastProject(), "/p/user");
        EXPECT_EQ(AppSettings::recentProjects(), QStringList{"/p/user"});
        EXPECT_EQ(AppSettings::windowGeometry(), geometry);
        EXPECT_EQ(AppSettings::windowState(), "state");

        AppSettings::setLastProject("/p/scripted");
        AppSettings::addRecentProject("/p/scripted");
        // Removing keys must stay within the copy just as writing them does.
        AppSettings::clearWindowLayout();
        EXPECT_EQ(AppSettings::lastProject(), "/p/scripted");
    }
    EXPECT_EQ(AppSettings::storeFile(), userFile);
    EXPECT_EQ(AppSettings::lastProject(), "/p/user");
    EXPECT_EQ(AppSettings::recentProjects(), QStringList{"/p/user"});
    EXPECT_EQ(AppSettings::windowState(), "state");
}

} // namespace
} // namespace kivo::studio
