/*
 * Changes the widgets of an OptionsDialog and then reads AppSettings to see what was stored.
 * Values typed into the dialog reach the settings only through accept(), and reject() drops them;
 * clearing the recent projects is the exception and takes effect on the click. Several tests
 * expect the initial values, a font of 12 points and reopening switched on, so no test may inherit
 * the settings that another has written.
 */
#include "studio/panels/dialogs/options_dialog.h"

#include "studio/app_settings.h"
#include "studio/testing/isolated_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

class OptionsDialogTest : public test::StudioTest {
protected:
    // Looks for the text a button shows at the moment. A button may change its text when pressed,
    // so a test keeps the pointer instead of searching again.
    static QPushButton* button(OptionsDialog& dialog, const QString& text) {
        for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
};

TEST_F(OptionsDialogTest, OkWritesEverySettingThroughTheSettingsClass) {
    QTemporaryDir location;
    OptionsDialog dialog;
    // The blanks around the path are there to be trimmed: the stored location must equal the bare
    // path.
    dialog.findChild<QLineEdit*>()->setText(QStringLiteral("  %1  ").arg(location.path()));
    // Each value chosen here differs from the initial one, so a setting that OK forgot to write
    // would be noticed.
    dialog.findChild<QCheckBox*>()->setChecked(false);
    dialog.findChild<QSpinBox*>()->setValue(17);
    auto* level = dialog.findChild<QComboBox*>();
    level->setCurrentIndex(level->findText(QStringLiteral("Warning")));
    dialog.accept();

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(AppSettings::defaultProjectLocation(), location.path());
    EXPECT_FALSE(AppSettings::reopenLastProject());
    EXPECT_EQ(AppSettings::editorFontPointSize(), 17);
    EXPECT_EQ(AppSettings::minimumLogLevel(), QtWarningMsg);
}

TEST_F(OptionsDialogTest, OkWithoutChangesWritesTheShownLocationExplicitly) {
    OptionsDialog dialog;
    dialog.accept();
    // Read from the store by key, because defaultProjectLocation() may give a location even when
    // none is stored. A missing key would read as an empty text here.
    EXPECT_EQ(
        AppSettings::openStore()->value(QStringLiteral("projects/defaultLocation")).toString(),
        AppSettings::defaultProjectLocation());
    EXPECT_TRUE(AppSettings::reopenLastProject());
    EXPECT_EQ(AppSettings::editorFontPointSize(), 12);
}

TEST_F(OptionsDialogTest, CancelKeepsTheSettings) {
    OptionsDialog dialog;
    // 30 lies within the range of the box, so the box keeps it and only the rejection can keep it
    // out of the settings.
    dialog.findChild<QSpinBox*>()->setValue(30);
    dialog.reject();
    EXPECT_EQ(AppSettings::editorFontPointSize(), 12);
}

TEST_F(OptionsDialogTest, ALevelNoItemCarriesShowsDebugAndOkStoresDebug) {
    AppSettings::setMinimumLogLevel(QtFatalMsg);
    OptionsDialog dialog;
    EXPECT_EQ(dialog.findChild<QComboBox*>()->currentText(), QStringLiteral("Debug"));
    // OK stores what the list shows, so the level set above is replaced by Debug although the user
    // changed nothing.
    dialog.accept();
    EXPECT_EQ(AppSettings::minimumLogLevel(), QtDebugMsg);
}

TEST_F(OptionsDialogTest, TheFontSizeStaysWithinItsRange) {
    OptionsDialog dialog;
    auto* size = dialog.findChild<QSpinBox*>();
    size->setValue(100);
    // The spin box itself clamps the value: 100 becomes 48 and 1 becomes 6.
    EXPECT_EQ(size->value(), 48);
    size->setValue(1);
    EXPECT_EQ(size->value(), 6);
}

TEST_F(OptionsDialogTest, ClearingTheRecentListActsAtOnceAndSurvivesCancel) {
    // With an entry present at the start, the empty list at the end can only come from the button.
    AppSettings::addRecentProject(QStringLiteral("/tmp/a"));
    OptionsDialog dialog;
    QPushButton* clear = button(dialog, QStringLiteral("Clear Recent Projects"));
    ASSERT_NE(clear, nullptr);
    clear->click();
    // The button confirms the clearing in its own text and cannot be pressed twice. The later
    // reject() does not bring the entry back.
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_EQ(clear->text(), QStringLiteral("Recent Projects Cleared"));
    dialog.reject();
    EXPECT_TRUE(AppSettings::recentProjects().isEmpty());
}

TEST_F(OptionsDialogTest, EachLayoutResetPressEmitsOnce) {
    OptionsDialog dialog;
    QSignalSpy resets(&dialog, &OptionsDialog::layoutResetRequested);
    QPushButton* reset = button(dialog, QStringLiteral("Reset Window Layout"));
    ASSERT_NE(reset, nullptr);
    reset->click();
    // click() does nothing on a disabled button, so the second signal also shows that this one
    // stays enabled after a press.
    reset->click();
    EXPECT_EQ(resets.count(), 2);
}

} // namespace
} // namespace kivo::studio
