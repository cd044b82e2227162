/*
 * Checks the build details text of the about dialog: its line layout, and that the copy button,
 * the clipboard and the shown page agree on it.
 */
#include "studio/panels/dialogs/about_dialog.h"

#include "core/build_info.h"
#include "studio/testing/isolated_settings.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

class AboutDialogTest : public test::StudioTest {};

TEST_F(AboutDialogTest, DetailsAreEightLinesWithTheBuildAndBothQtVersions) {
    const QString details = AboutDialog::buildDetails();
    const QStringList lines = details.split(u'\n');
    // Asserted before the indexed reads below, which would run past a shorter list.
    ASSERT_EQ(lines.size(), 8);
    // A trailing line break would itself count as an empty last line, so the size alone does not
    // rule it out.
    EXPECT_FALSE(details.endsWith(u'\n'));
    EXPECT_EQ(lines[0], QStringLiteral("Kivo Studio %1").arg(build::version()));
    EXPECT_EQ(lines[2], QStringLiteral("Commit: %1").arg(build::gitCommit()));
    EXPECT_EQ(lines[4], QStringLiteral("Qt: %1 (built against %2)")
                            .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
    EXPECT_EQ(lines[5], QStringLiteral("Project schema: 1"));
    EXPECT_TRUE(lines[7].startsWith(QStringLiteral("Logical cores: ")));
}

TEST_F(AboutDialogTest, CopyPutsExactlyTheShownDetailsOnTheClipboard) {
    AboutDialog dialog;
    // Emptied first so that text left from earlier cannot pass for the copy.
    QApplication::clipboard()->clear();
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Copy Details"))
            button->click();
    }
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied, AboutDialog::buildDetails());
    // The browser shows the same text in its preformatted block, escaped for HTML.
    const QString page = dialog.findChild<QTextBrowser*>()->toPlainText();
    // Only the start is compared, as other text may follow the details.
    EXPECT_TRUE(page.startsWith(copied)) << page.toStdString();
}

} // namespace
} // namespace kivo::studio
