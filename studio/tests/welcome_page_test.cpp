/*
 * Drives a real WelcomePage with simulated mouse, keyboard and context-menu events and checks its
 * widgets, its signals and the recent list held in AppSettings. The page reads that list in its
 * constructor, so a test that wants rows from the start stores the roots first, while one that
 * stores them later has to call refreshRecent. The roots lie in a temporary folder, and a root
 * counts as present or gone by what the test creates there. Signal spies take the place of the
 * main window, so a request is recorded and no project is opened.
 */
#include "studio/welcome_page.h"

#include "studio/app_settings.h"
#include "studio/icons.h"
#include "studio/secondary_text.h"
#include "studio/testing/isolated_settings.h"

#include "core/tests/support/text_printers.h"

#include "core/build_info.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <utility>

using kivo::studio::AppSettings;
using kivo::studio::WelcomePage;

namespace {

// GoogleTest builds a new fixture object for each test, so no test sees the folders another one
// made.
class WelcomePageTest : public kivo::studio::test::StudioTest {
protected:
    // A project folder (it holds the manifest) named `name` inside the temporary folder.
    QString makeProject(const QString& name) {
        const QString root = dir_.filePath(name);
        QDir().mkpath(root);
        QFile manifest(root + "/kivo.project.json");
        // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in
        // a function that returns a QString.
        EXPECT_TRUE(manifest.open(QIODevice::WriteOnly));
        manifest.write("{}\n");
        return root;
    }

    // The recent list holds a project ("alpha", first) and a root that is gone ("deleted").
    std::pair<QString, QString> recentProjectAndMissingOne() {
        const QString alpha = makeProject("alpha");
        const QString missing = dir_.filePath("deleted");
        // The newest entry goes to the front, so the missing root is added first: alpha ends up in
        // row 0 and the missing one in row 1, which the callers rely on.
        AppSettings::addRecentProject(missing);
        AppSettings::addRecentProject(alpha);
        return {alpha, missing};
    }

    // Shows the page at a usual size, so the list's items can be clicked.
    static bool shown(WelcomePage& page) {
        page.resize(800, 600);
        page.show();
        // Gives false when the window is not exposed before the time limit. Callers assert on it,
        // because item rectangles mean little until the list has been laid out.
        return QTest::qWaitForWindowExposed(&page);
    }

    static QListWidget* listOf(WelcomePage& page) {
        // The name has to match the one the page gives its list; otherwise this returns null.
        return page.findChild<QListWidget*>("recentProjects");
    }

    // A double-click as the platform delivers it: press, release, then the double-click.
    static void doubleClick(QListWidget* list, QListWidgetItem* item) {
        const QPoint centre = list->visualItemRect(item).center();
        // An item view takes its mouse events on the viewport, and visualItemRect is in viewport
        // coordinates too, so the centre needs no mapping.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    }

    // Right-clicks the item and, when a menu shows, chooses its first entry; whether a menu
    // showed, and its entries.
    static QStringList rightClickAndChooseFirst(QListWidget* list, QListWidgetItem* item) {
        QStringList entries;
        // The page's menu runs its own event loop and blocks sendEvent below until it closes, so
        // the code that answers it has to be queued beforehand. The zero timer then fires inside
        // that loop, when the menu is the active popup.
        QTimer::singleShot(0, list, [&entries] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (const QAction* action : menu->actions())
                    entries << action->text();
                // Down moves onto the first entry and Return triggers it, which also ends the
                // menu's loop and lets sendEvent return.
                QTest::keyClick(menu, Qt::Key_Down);
                QTest::keyClick(menu, Qt::Key_Return);
            }
        });
        // Without an item the click lands on empty space near the lower left corner: in a viewport
        // 200 pixels high that is (5, 195), below the single placeholder row.
        const QPoint position =
            item ? list->visualItemRect(item).center() : QPoint(5, list->viewport()->height() - 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, position,
                                list->viewport()->mapToGlobal(position));
        QApplication::sendEvent(list->viewport(), &event);
        // When no menu opened, the timer is still pending. It has to run here, while the entries
        // variable it refers to is alive; it then finds no popup and leaves the list empty.
        QApplication::processEvents();
        return entries;
    }

    // Deletes the folder and its content when the fixture goes, after the test body has destroyed
    // its page.
    QTemporaryDir dir_;
};

TEST_F(WelcomePageTest, LayoutNamesAndRequests) {
    WelcomePage page(nullptr);
    EXPECT_EQ(page.objectName(), "welcomePage");
    auto* newProject = page.findChild<QPushButton*>("welcomeNewProject");
    ASSERT_NE(newProject, nullptr);
    EXPECT_EQ(newProject->text(), "New Project…");
    EXPECT_GE(newProject->minimumHeight(), 34);
    QPushButton* openProject = nullptr;
    // This button has no object name, so it is found by its text.
    for (auto* button : page.findChildren<QPushButton*>())
        if (button->text() == "Open Project…")
            openProject = button;
    ASSERT_NE(openProject, nullptr);
    EXPECT_GE(openProject->minimumHeight(), 34);

    QListWidget* list = listOf(page);
    ASSERT_NE(list, nullptr);
    EXPECT_GE(list->minimumWidth(), 520);
    EXPECT_GE(list->minimumHeight(), 220);

    QStringList labels;
    for (auto* label : page.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains("<b>Recent projects</b>"));
    // The whole markup is compared, with the colour worked out from this page's palette, so a
    // change to the title's tags or to the secondary text has to be repeated here.
    EXPECT_TRUE(labels.contains("<span style='font-size:22pt; font-weight:600'>Kivo Studio</span>"
                                "<br><span style='color:" +
                                kivo::studio::secondaryTextColor(page.palette()).name() +
                                "'>Version " + kivo::build::version() + "</span>"));

    QSignalSpy newSpy(&page, &WelcomePage::newProjectRequested);
    QSignalSpy openSpy(&page, &WelcomePage::openProjectRequested);
    QTest::mouseClick(newProject, Qt::LeftButton);
    EXPECT_EQ(newSpy.size(), 1);
    // Shows that the two buttons are not crossed: the first click must leave the other signal
    // silent.
    EXPECT_EQ(openSpy.size(), 0);
    QTest::mouseClick(openProject, Qt::LeftButton);
    EXPECT_EQ(openSpy.size(), 1);
}

TEST_F(WelcomePageTest, NoRecentProjectsShowsAnInertPlaceholder) {
    WelcomePage page(nullptr);
    page.show();
    QListWidget* list = listOf(page);
    ASSERT_EQ(list->count(), 1);
    QListWidgetItem* placeholder = list->item(0);
    EXPECT_EQ(placeholder->text(), "No recent projects yet. Create one to get started.");
    EXPECT_EQ(placeholder->flags(), Qt::NoItemFlags);
    EXPECT_TRUE(placeholder->icon().isNull());
    // No root is stored on the placeholder, and that is how the page tells it from a project.
    EXPECT_FALSE(placeholder->data(Qt::UserRole).isValid());

    QSignalSpy recentSpy(&page, &WelcomePage::openRecentRequested);
    doubleClick(list, placeholder);
    EXPECT_EQ(recentSpy.size(), 0);
    // The two clicks reach the page differently: the first finds an item without a root, the
    // second finds no item at all. Neither may open a menu.
    EXPECT_TRUE(rightClickAndChooseFirst(list, placeholder).isEmpty());
    EXPECT_TRUE(rightClickAndChooseFirst(list, nullptr).isEmpty());
}

TEST_F(WelcomePageTest, RecentProjectsListedInStoredOrderWithMissingOnesGreyed) {
    const QString alpha = makeProject("alpha");
    const QString missing = dir_.filePath("deleted");
    const QString noManifest = dir_.filePath("plain");
    QDir().mkpath(noManifest);
    const QString beta = makeProject("beta");
    // mkpath makes a directory with the manifest's name. The path exists but is not a file, so
    // this root must be listed as not found.
    QDir().mkpath(beta + "/folder-manifest/kivo.project.json");
    const QString folderManifest = beta + "/folder-manifest";
    // Added in the reverse of the expected order: folderManifest goes in first and ends in row 4,
    // alpha goes in last and ends in row 0.
    AppSettings::addRecentProject(folderManifest);
    AppSettings::addRecentProject(beta);
    AppSettings::addRecentProject(noManifest);
    AppSettings::addRecentProject(missing);
    AppSettings::addRecentProject(alpha);

    WelcomePage page(nullptr);
    QListWidget* list = listOf(page);
    const struct {
        QString root;
        QString name;
        bool found;
    } expected[] = {
        {alpha, "alpha", true},
        {missing, "deleted", false},
        {noManifest, "plain", false},
        {beta, "beta", true},
        {folderManifest, "folder-manifest", false},
    };
    ASSERT_EQ(list->count(), 5);
    // QIcon has no equality operator, so the icons are compared as 16 by 16 images. Asking for the
    // normal pixmap makes the greyed rows match as well.
    const QImage projectIcon =
        kivo::studio::icons::forKind(kivo::ObjectKind::Project).pixmap(16, 16).toImage();
    for (int row = 0; row < 5; ++row) {
        // Adds the row number to a failure message, since the checks below are the same for all
        // five rows.
        SCOPED_TRACE(row);
        const QListWidgetItem* item = list->item(row);
        EXPECT_EQ(item->text(),
                  expected[row].name + "\n" + QDir::toNativeSeparators(expected[row].root));
        EXPECT_EQ(item->data(Qt::UserRole).toString(), expected[row].root);
        EXPECT_EQ(item->icon().pixmap(16, 16).toImage(), projectIcon);
        EXPECT_EQ(bool(item->flags() & Qt::ItemIsEnabled), expected[row].found);
        EXPECT_EQ(item->toolTip(),
                  expected[row].found ? QString() : QString("Not found — right-click to remove."));
    }
}

TEST_F(WelcomePageTest, ActivatingAProjectRequestsItAndAMissingOneCannotBeActivated) {
    const auto [alpha, missing] = recentProjectAndMissingOne();
    WelcomePage page(nullptr);
    ASSERT_TRUE(shown(page));
    QListWidget* list = listOf(page);
    QSignalSpy recentSpy(&page, &WelcomePage::openRecentRequested);

    doubleClick(list, list->item(0));
    ASSERT_EQ(recentSpy.size(), 1);
    EXPECT_EQ(recentSpy.at(0).at(0).toString(), alpha);
    // Row 1 is disabled, so the view does not activate it and the count stays at 1.
    doubleClick(list, list->item(1));
    EXPECT_EQ(recentSpy.size(), 1);

    // Return activates the current item of the focused list, so both have to be set before the key
    // is sent.
    list->setCurrentRow(0);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(recentSpy.size(), 2);
    EXPECT_EQ(recentSpy.at(1).at(0).toString(), alpha);
    // The page never drops an entry by itself, whatever the main window makes of the request.
    EXPECT_EQ(AppSettings::recentProjects(), (QStringList{alpha, missing}));
}

TEST_F(WelcomePageTest, RemoveFromListDropsTheEntryButNothingOnDisk) {
    const auto [alpha, missing] = recentProjectAndMissingOne();
    WelcomePage page(nullptr);
    ASSERT_TRUE(shown(page));
    QListWidget* list = listOf(page);

    // The menu must open on a greyed row too, as it is the only way the page offers to drop one.
    EXPECT_EQ(rightClickAndChooseFirst(list, list->item(1)), QStringList{"Remove from List"});
    EXPECT_EQ(AppSettings::recentProjects(), QStringList{alpha});
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toString(), alpha);

    EXPECT_EQ(rightClickAndChooseFirst(list, list->item(0)), QStringList{"Remove from List"});
    EXPECT_TRUE(AppSettings::recentProjects().isEmpty());
    // The count is 1 as it was after the first removal, but now the row is the placeholder, which
    // the flags show.
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->flags(), Qt::NoItemFlags);
    EXPECT_TRUE(QFile::exists(alpha + "/kivo.project.json"));
}

TEST_F(WelcomePageTest, RefreshFollowsTheSettings) {
    WelcomePage page(nullptr);
    const QString alpha = makeProject("alpha");
    AppSettings::addRecentProject(alpha);
    EXPECT_EQ(listOf(page)->item(0)->flags(), Qt::NoItemFlags) << "the list is rebuilt on request";
    page.refreshRecent();
    // One row and not two: the rebuild replaces the placeholder and does not add below it.
    ASSERT_EQ(listOf(page)->count(), 1);
    EXPECT_EQ(listOf(page)->item(0)->data(Qt::UserRole).toString(), alpha);
}

} // namespace
