/*
 * Pins down what AppSettings stores and what it hands back: defaults for absent keys, limits on
 * numbers, cleaned paths, the recent list, the window layout and the choice of store file. The
 * tests reach one store by two routes, the typed static functions and the raw settings object from
 * openStore(), so that a writer and its reader cannot agree on a wrong value unnoticed. The key
 * texts are thus part of what is tested: a renamed key fails here, as it would lose values already
 * stored under the old one.
 */
#include "studio/app_settings.h"

#include "studio/testing/isolated_settings.h"

#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using kivo::studio::AppSettings;

namespace {

class AppSettingsTest : public kivo::studio::test::StudioTest {};

// The expected default is worked out from Qt's Documents location at run time, since that path
// differs between users and systems. Only the text is compared, so the folder need not exist.
QString documentsProjects() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath("Kivo Projects");
}

// One key as the store holds it (absent when `stored` is null) and what its reader gives.
struct ReadCase {
    const char* name;
    const char* key;
    // An invalid QVariant means that the key is not written. An empty string is a valid QVariant
    // and is written, which keeps "location absent" and "location empty" apart.
    QVariant stored;
    // The result is wrapped in a QVariant so that readers of lists, texts, flags, numbers and
    // bytes fit in one table.
    std::function<QVariant()> read;
    QVariant expected;
};

TEST_F(AppSettingsTest, EveryKeyReadsItsDefaultAndAppliesItsReadRule) {
    // A folder that really exists for the length of the test: a stored location is handed out only
    // when its folder is there, and "/no/such/folder/x" gives the default instead.
    QTemporaryDir existing;
    const auto recent = [] { return QVariant(AppSettings::recentProjects()); };
    const auto location = [] { return QVariant(AppSettings::defaultProjectLocation()); };
    const auto reopen = [] { return QVariant(AppSettings::reopenLastProject()); };
    const auto last = [] { return QVariant(AppSettings::lastProject()); };
    const auto font = [] { return QVariant(AppSettings::editorFontPointSize()); };
    const auto level = [] { return QVariant(int(AppSettings::minimumLogLevel())); };
    const auto geometry = [] { return QVariant(AppSettings::windowGeometry()); };
    const auto state = [] { return QVariant(AppSettings::windowState()); };

    // Font sizes are held between 6 and 48 on reading: 3 gives 6 and 100 gives 48. The text
    // "large" converts to 0 and so gives 6, not the default of 12. Levels are the numbers of
    // QtMsgType, where 4 is info: 7 and -1 lie outside 0 to 4 and fall back to 4, while "verbose"
    // converts to 0, a valid level, and stays 0.
    const std::vector<ReadCase> cases = {
        {"recent absent", "projects/recent", {}, recent, QStringList()},
        {"recent stored", "projects/recent", QStringList{"/b", "/a"}, recent,
         QStringList{"/b", "/a"}},
        {"location absent", "projects/defaultLocation", {}, location, documentsProjects()},
        {"location empty", "projects/defaultLocation", "", location, documentsProjects()},
        {"location missing folder", "projects/defaultLocation", "/no/such/folder/x", location,
         documentsProjects()},
        {"location existing", "projects/defaultLocation", existing.path(), location,
         existing.path()},
        {"reopen absent", "projects/reopenLast", {}, reopen, true},
        {"reopen false", "projects/reopenLast", false, reopen, false},
        {"last absent", "projects/last", {}, last, QString()},
        {"last stored", "projects/last", "/p/q", last, "/p/q"},
        {"font absent", "editor/fontPointSize", {}, font, 12},
        {"font 3", "editor/fontPointSize", 3, font, 6},
        {"font 100", "editor/fontPointSize", 100, font, 48},
        {"font 6", "editor/fontPointSize", 6, font, 6},
        {"font 48", "editor/fontPointSize", 48, font, 48},
        {"font 14", "editor/fontPointSize", 14, font, 14},
        {"font not a number", "editor/fontPointSize", "large", font, 6},
        {"level absent", "log/minimumLevel", {}, level, 4},
        {"level 0", "log/minimumLevel", 0, level, 0},
        {"level 1", "log/minimumLevel", 1, level, 1},
        {"level 2", "log/minimumLevel", 2, level, 2},
        {"level 3", "log/minimumLevel", 3, level, 3},
        {"level 4", "log/minimumLevel", 4, level, 4},
        {"level 7", "log/minimumLevel", 7, level, 4},
        {"level -1", "log/minimumLevel", -1, level, 4},
        {"level not a number", "log/minimumLevel", "verbose", level, 0},
        {"geometry absent", "window/geometry", {}, geometry, QByteArray()},
        {"geometry stored", "window/geometry", QByteArray("geo"), geometry, QByteArray("geo")},
        {"state without version", "window/state", QByteArray("st"), state, QByteArray()},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so each starts from an empty one; a value left by an earlier
        // case could otherwise stand in for a default.
        AppSettings::openStore()->clear();
        if (c.stored.isValid())
            AppSettings::openStore()->setValue(c.key, c.stored);
        EXPECT_EQ(c.read(), c.expected);
    }
}

TEST_F(AppSettingsTest, WritersStoreTheirValuesUnderTheirKeys) {
    // The location is stored exactly as given, spaces and relative path included, unlike the last
    // project and the recent projects, which are made absolute first.
    AppSettings::setDefaultProjectLocation("  relative/folder ");
    AppSettings::setReopenLastProject(false);
    // The font size is limited on writing as well as on reading: 100 is stored as 48, and 2
    // further down as 6.
    AppSettings::setEditorFontPointSize(100);
    // The level is written unchecked, so the store holds 7; only the reader turns it into
    // QtInfoMsg.
    AppSettings::setMinimumLogLevel(QtMsgType(7));
    const auto settings = AppSettings::openStore();
    EXPECT_EQ(settings->value("projects/defaultLocation").toString(), "  relative/folder ");
    EXPECT_EQ(settings->value("projects/reopenLast").toBool(), false);
    EXPECT_EQ(settings->value("editor/fontPointSize").toInt(), 48);
    EXPECT_EQ(settings->value("log/minimumLevel").toInt(), 7);
    EXPECT_EQ(AppSettings::minimumLogLevel(), QtInfoMsg);
    AppSettings::setEditorFontPointSize(2);
    EXPECT_EQ(AppSettings::openStore()->value("editor/fontPointSize").toInt(), 6);
}

TEST_F(AppSettingsTest, PathsAreStoredAbsoluteAndCleaned) {
    // The relative case depends on the folder the test is run from, so its expected path is built
    // from the working directory.
    const QString cwd = QDir::currentPath();
    const struct {
        QString given;
        QString stored;
    } cases[] = {
        {"/work/projects/alpha/", "/work/projects/alpha"},
        {"/work/projects//alpha", "/work/projects/alpha"},
        {"/work/projects/./alpha", "/work/projects/alpha"},
        {"/work/projects/beta/../alpha", "/work/projects/alpha"},
        {"relative/p", QDir::cleanPath(cwd + "/relative/p")},
        {"/", "/"},
    };
    // Both writers must follow the same path rules. The root keeps its slash, though other paths
    // lose a trailing one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        AppSettings::setLastProject(c.given);
        EXPECT_EQ(AppSettings::lastProject(), c.stored);
        // Without this the list would still hold the paths of earlier rounds, and the comparison
        // with a single entry would fail.
        AppSettings::clearRecentProjects();
        AppSettings::addRecentProject(c.given);
        EXPECT_EQ(AppSettings::recentProjects(), QStringList{c.stored});
    }
}

// An empty path means that there is no last project. It must not be resolved against the working
// directory, and the key stays in the store rather than being removed.
TEST_F(AppSettingsTest, EmptyLastProjectKeepsTheKeyWithAnEmptyText) {
    AppSettings::setLastProject("/p");
    AppSettings::setLastProject("");
    const auto settings = AppSettings::openStore();
    EXPECT_TRUE(settings->contains("projects/last"));
    EXPECT_EQ(settings->value("projects/last").toString(), "");
    EXPECT_EQ(AppSettings::lastProject(), "");
}

TEST_F(AppSettingsTest, RecentProjectsKeepMostRecentFirstWithoutDuplicates) {
    AppSettings::addRecentProject("/p/a");
    AppSettings::addRecentProject("/p/b");
    // The trailing slash is cleaned off before the search for duplicates, so this is the "/p/a"
    // already listed: the order goes from b, a to a, b.
    AppSettings::addRecentProject("/p/a/");
    EXPECT_EQ(AppSettings::recentProjects(), (QStringList{"/p/a", "/p/b"}));

    // Letter case makes a different entry.
    AppSettings::addRecentProject("/p/A");
    EXPECT_EQ(AppSettings::recentProjects(), (QStringList{"/p/A", "/p/a", "/p/b"}));

    // Duplicates stored by hand are all removed when the path is added again.
    AppSettings::openStore()->setValue("projects/recent", QStringList{"/p/x", "/p/y", "/p/x"});
    // "/p/./x" is cleaned to "/p/x"; both stored copies go and one is put in front, which leaves
    // x, y.
    AppSettings::addRecentProject("/p/./x");
    EXPECT_EQ(AppSettings::recentProjects(), (QStringList{"/p/x", "/p/y"}));
}

TEST_F(AppSettingsTest, RecentListHoldsAtMostTenAndDropsTheOldest) {
    // One more than the limit: after eleven additions the list runs from "/p/11" down to "/p/2".
    for (int i = 1; i <= 11; ++i)
        AppSettings::addRecentProject(QString("/p/%1").arg(i));
    const QStringList list = AppSettings::recentProjects();
    // Stops the test here if the size is wrong, because first() and last() must not be called on
    // an empty list.
    ASSERT_EQ(list.size(), 10);
    EXPECT_EQ(list.first(), "/p/11");
    EXPECT_EQ(list.last(), "/p/2");
    EXPECT_FALSE(list.contains("/p/1"));
}

TEST_F(AppSettingsTest, RemoveAndClearRecentProjects) {
    // Written straight to the store, because addRecentProject would not leave "/p/a" in the list
    // twice.
    AppSettings::openStore()->setValue("projects/recent",
                                       QStringList{"/p/a", "/p/b", "/p/a", "/p/c"});
    AppSettings::removeRecentProject("/p/x/../a/");
    EXPECT_EQ(AppSettings::recentProjects(), (QStringList{"/p/b", "/p/c"}));
    // Differs from "/p/b" in letter case only, so nothing matches and the list stays as it is.
    AppSettings::removeRecentProject("/p/B");
    EXPECT_EQ(AppSettings::recentProjects(), (QStringList{"/p/b", "/p/c"}));
    AppSettings::clearRecentProjects();
    // Clearing removes the key itself instead of storing an empty list.
    EXPECT_FALSE(AppSettings::openStore()->contains("projects/recent"));
    EXPECT_TRUE(AppSettings::recentProjects().isEmpty());
}

TEST_F(AppSettingsTest, WindowStateIsHandedOutOnlyForTheCurrentLayoutVersion) {
    AppSettings::saveWindowLayout("geometry", "state");
    EXPECT_EQ(AppSettings::openStore()->value("window/layoutVersion").toInt(), 1);
    EXPECT_EQ(AppSettings::windowGeometry(), "geometry");
    EXPECT_EQ(AppSettings::windowState(), "state");

    // The version must match exactly: the bytes are still stored, but neither the lower 0 nor the
    // higher 2 lets them out. The geometry does not depend on the version.
    AppSettings::openStore()->setValue("window/layoutVersion", 0);
    EXPECT_EQ(AppSettings::windowState(), QByteArray());
    AppSettings::openStore()->setValue("window/layoutVersion", 2);
    EXPECT_EQ(AppSettings::windowState(), QByteArray());
    EXPECT_EQ(AppSettings::windowGeometry(), "geometry");

    AppSettings::saveWindowLayout("g2", "s2");
    AppSettings::clearWindowLayout();
    const auto settings = AppSettings::openStore();
    for (const char* key : {"window/geometry", "window/state", "window/layoutVersion"})
        EXPECT_FALSE(settings->contains(key)) << key;
    EXPECT_EQ(AppSettings::windowState(), QByteArray());
    EXPECT_EQ(AppSettings::windowGeometry(), QByteArray());
}

// Guards against a cached value: the second size is put into the store behind the back of the
// typed functions, and the reader must still see it.
TEST_F(AppSettingsTest, AValueWrittenIsSeenByTheNextCall) {
    AppSettings::setEditorFontPointSize(20);
    EXPECT_EQ(AppSettings::editorFontPointSize(), 20);
    AppSettings::openStore()->setValue("editor/fontPointSize", 30);
    EXPECT_EQ(AppSettings::editorFontPointSize(), 30);
}

TEST_F(AppSettingsTest, EveryCallUsesTheChosenFile) {
    QTemporaryDir folder;
    const QString first = folder.filePath("first.ini");
    AppSettings::useStoreFile(first);
    AppSettings::setLastProject("/p/first");
    AppSettings::saveWindowLayout("geometry", "state");
    EXPECT_EQ(AppSettings::openStore()->fileName(), first);
    // QSettings may hold changes in memory for a while, so this shows that the writes above have
    // reached the disk.
    EXPECT_TRUE(QFileInfo::exists(first));

    // A file that does not exist yet reads as empty settings, and nothing carries over from the
    // first file.
    AppSettings::useStoreFile(folder.filePath("second.ini"));
    EXPECT_EQ(AppSettings::lastProject(), "");
    EXPECT_EQ(AppSettings::windowState(), QByteArray());

    // Going back finds the earlier values, so switching files neither clears nor moves them.
    AppSettings::useStoreFile(first);
    EXPECT_EQ(AppSettings::storeFile(), first);
    EXPECT_EQ(AppSettings::lastProject(), "/p/first");
    EXPECT_EQ(AppSettings::windowState(), "state");
}

} // namespace
