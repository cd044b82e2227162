/*
 * Drives a NewProjectDialog through its own widgets, found by object name or by type, and checks
 * its messages, its summary, the manifest it builds and whether OK is enabled. The fixture points
 * its dialog at a fresh temporary directory, so a folder clash can come only from what a test
 * creates there. Most tests change one input and read the result at once, which also shows that a
 * change alone refreshes the messages; the table of inputs builds a dialog for each row and calls
 * validate() itself.
 */
#include "studio/panels/dialogs/new_project_dialog.h"

#include "core/tests/support/text_printers.h"
#include "studio/app_settings.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/shown_text.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

class NewProjectDialogTest : public test::StudioTest {
protected:
    NewProjectDialogTest() { dialog_.setParentDirectory(parent_.path()); }

    QLineEdit* edit(const char* name) { return dialog_.findChild<QLineEdit*>(QLatin1String(name)); }
    QString errorText() { return dialog_.findChild<QLabel*>(QStringLiteral("projectError"))->text(); }
    // The summary has no object name to search for. It is recognised as the first label whose
    // format is set to rich text outright, so another such label ahead of it would be read in its
    // place.
    QString summaryText() {
        for (QLabel* label : dialog_.findChildren<QLabel*>()) {
            if (label->textFormat() == Qt::RichText)
                return label->text();
        }
        return {};
    }
    bool createEnabled() {
        return dialog_.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
    }
    // Types as a user does, so that "edited by the user" signals fire.
    void typeFolder(const QString& text) {
        // With the old text selected, the first key typed replaces it. An empty string would send
        // no key at all through keyClicks(), so clearing the field takes a Backspace on the
        // selection.
        QLineEdit* folder = edit("projectFolder");
        folder->selectAll();
        if (text.isEmpty())
            QTest::keyClick(folder, Qt::Key_Backspace);
        else
            QTest::keyClicks(folder, text);
    }

    // Declared before the dialog, so the directory exists before the dialog is pointed at it and
    // is removed only after the dialog is gone.
    QTemporaryDir parent_;
    NewProjectDialog dialog_;
};

TEST_F(NewProjectDialogTest, OpensSilentWithCreateDisabled) {
    // An untouched dialog is incomplete but shows no message: the disabled button alone says that
    // something is needed.
    EXPECT_TRUE(edit("projectName")->text().isEmpty());
    EXPECT_TRUE(edit("projectFolder")->text().isEmpty());
    EXPECT_TRUE(errorText().isEmpty());
    EXPECT_FALSE(createEnabled());
}

TEST_F(NewProjectDialogTest, LocationDefaultsToTheSettingsFolder) {
    // The fixture's dialog has already been given a parent directory, so the default can be seen
    // only on a new one.
    const NewProjectDialog fresh;
    EXPECT_EQ(fresh.parentDirectory(), AppSettings::defaultProjectLocation());
}

TEST_F(NewProjectDialogTest, InputsAgainstMessagesAndTheCreateButton) {
    ASSERT_TRUE(QDir(parent_.path()).mkpath(QStringLiteral("Empty")));
    ASSERT_TRUE(QDir(parent_.path()).mkpath(QStringLiteral("Hidden")));
    // The only entry is a dot file, which on Unix a listing without QDir::Hidden leaves out. The
    // folder must still count as not empty.
    ASSERT_TRUE(QFile(parent_.filePath(QStringLiteral("Hidden/.keep"))).open(QIODevice::WriteOnly));
    // A plain file where the project folder would go is refused with the same message as a filled
    // folder. Opening for writing creates the file, and the temporary QFile closes it again at the
    // end of the statement.
    ASSERT_TRUE(QFile(parent_.filePath(QStringLiteral("Plain"))).open(QIODevice::WriteOnly));
    const QString hidden = QDir::toNativeSeparators(parent_.filePath(QStringLiteral("Hidden")));
    const QString plain = QDir::toNativeSeparators(parent_.filePath(QStringLiteral("Plain")));
    // A folder whose name looks like markup is named as it is.
    ASSERT_TRUE(QDir(parent_.path()).mkpath(QStringLiteral("<b>Full")));
    ASSERT_TRUE(QFile(parent_.filePath(QStringLiteral("<b>Full/x"))).open(QIODevice::WriteOnly));
    const QString full = QDir::toNativeSeparators(parent_.filePath(QStringLiteral("<b>Full")));

    struct Case {
        QString name;
        QString folder; // typed by the user when not null
        QString currency;
        QString errors;
    };
    // A null folder leaves the one derived from the name. A name of three blanks therefore yields
    // two messages, one for the name and one for the folder, joined by a line break. "usd" passes
    // because case is ignored, while "US1" has the right length but a digit. The 129 letters
    // exceed the limit of 128 by one and give the name's message alone.
    const Case cases[] = {
        {QStringLiteral("Review 2026"), {}, QStringLiteral("usd"), {}},
        {QStringLiteral("   "), {}, QStringLiteral("USD"),
         QStringLiteral("Project name is required.\nFolder name is required.")},
        {QStringLiteral("P"), {}, QStringLiteral("US"),
         QStringLiteral("Currency must be a three-letter ISO 4217 code such as USD.")},
        {QStringLiteral("P"), {}, QStringLiteral("US1"),
         QStringLiteral("Currency must be a three-letter ISO 4217 code such as USD.")},
        {QStringLiteral("P"), QStringLiteral("a/b"), QStringLiteral("USD"),
         QStringLiteral("Folder name cannot contain path separators.")},
        {QStringLiteral("P"), QStringLiteral("."), QStringLiteral("USD"),
         QStringLiteral("Folder name cannot be \".\".")},
        {QStringLiteral("P"), QStringLiteral(".."), QStringLiteral("USD"),
         QStringLiteral("Folder name cannot be \"..\".")},
        {QStringLiteral("P"), QStringLiteral("a:b*"), QStringLiteral("USD"), {}},
        {QStringLiteral("P"), QStringLiteral("Empty"), QStringLiteral("USD"), {}},
        {QStringLiteral("P"), QStringLiteral("Hidden"), QStringLiteral("USD"),
         QStringLiteral("%1 already exists and is not empty.").arg(hidden)},
        {QStringLiteral("P"), QStringLiteral("Plain"), QStringLiteral("USD"),
         QStringLiteral("%1 already exists and is not empty.").arg(plain)},
        {QStringLiteral("P"), QStringLiteral("<b>Full"), QStringLiteral("USD"),
         QStringLiteral("%1 already exists and is not empty.").arg(full)},
        {QString(129, u'n'), {}, QStringLiteral("USD"),
         QStringLiteral("Project name must be at most 128 characters.")},
    };
    for (const Case& c : cases) {
        // A new dialog for each row keeps a folder or currency set by one case out of the next.
        NewProjectDialog dialog;
        dialog.setParentDirectory(parent_.path());
        // Texts such as "US" are in no list of currencies. They reach the check because
        // setCurrentText() on an editable combo box sets the edited text; on one that is not
        // editable it would ignore them.
        dialog.findChild<QComboBox*>()->setCurrentText(c.currency);
        // The name goes in before the folder. The folder follows the name until the user edits it,
        // and setText() does not emit textEdited, so a name set afterwards could overwrite the
        // folder under test.
        dialog.setProjectName(c.name);
        if (!c.folder.isNull())
            dialog.findChild<QLineEdit*>(QStringLiteral("projectFolder"))->setText(c.folder);
        dialog.validate();
        EXPECT_EQ(test::shownText(dialog.findChild<QLabel*>(QStringLiteral("projectError"))),
                  c.errors)
            << c.name.toStdString() << " / " << c.folder.toStdString();
        // The button and the messages must agree in each row: enabled exactly when no error is
        // expected.
        EXPECT_EQ(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled(),
                  c.errors.isEmpty())
            << c.name.toStdString();
    }
}

TEST_F(NewProjectDialogTest, TheManifestTakesTrimmedTextsAndAnUpperCaseCurrency) {
    dialog_.setProjectName(QStringLiteral("  Review  "));
    dialog_.findChild<QComboBox*>()->setCurrentText(QStringLiteral(" eur "));
    dialog_.findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("  scope  "));
    const ProjectManifest manifest = dialog_.manifest();
    EXPECT_EQ(manifest.name, QStringLiteral("Review"));
    EXPECT_EQ(manifest.currency, QStringLiteral("EUR"));
    EXPECT_EQ(manifest.description, QStringLiteral("scope"));
    EXPECT_TRUE(createEnabled());
}

TEST_F(NewProjectDialogTest, ALongDescriptionIsRefused) {
    dialog_.setProjectName(QStringLiteral("P"));
    // One character over the limit of 4000. No validate() is called, so the edit of the
    // description has to bring up the message itself.
    dialog_.findChild<QPlainTextEdit*>()->setPlainText(QString(4001, u'd'));
    EXPECT_EQ(errorText(), QStringLiteral("Description must be at most 4000 characters."));
    EXPECT_FALSE(createEnabled());
}

TEST_F(NewProjectDialogTest, TheFolderFollowsTheNameUntilTheUserTypesOne) {
    // Blanks become underscores in the derived folder. Typing "Mine" cuts the link to the name, so
    // "Other" changes nothing; emptying the field by hand restores the link, and "Third" arrives
    // in the folder again.
    dialog_.setProjectName(QStringLiteral("TOLI Review 2026"));
    EXPECT_EQ(dialog_.folderName(), QStringLiteral("TOLI_Review_2026"));
    typeFolder(QStringLiteral("Mine"));
    dialog_.setProjectName(QStringLiteral("Other"));
    EXPECT_EQ(dialog_.folderName(), QStringLiteral("Mine"));
    typeFolder(QString());
    dialog_.setProjectName(QStringLiteral("Third"));
    EXPECT_EQ(dialog_.folderName(), QStringLiteral("Third"));
    // Deleting the name clears the folder and silences the messages.
    dialog_.setProjectName(QString());
    EXPECT_EQ(dialog_.folderName(), QString());
    EXPECT_TRUE(errorText().isEmpty());
    EXPECT_FALSE(createEnabled());
}

TEST_F(NewProjectDialogTest, TheSummaryNamesTheTargetAndAMissingLocation) {
    dialog_.setProjectName(QStringLiteral("P<&"));
    // The summary is rich text, so the path has to be escaped before it goes between the tags. The
    // "<" and "&" in the name show whether that happens.
    const QString target = QDir::toNativeSeparators(dialog_.targetPath()).toHtmlEscaped();
    EXPECT_EQ(summaryText(), QStringLiteral("The project will be created in <b>%1</b>").arg(target));

    // Neither "not" nor "yet" exists. That is no error: the summary announces the creation and the
    // button stays enabled.
    dialog_.setParentDirectory(parent_.filePath(QStringLiteral("not/yet")));
    EXPECT_TRUE(summaryText().endsWith(QStringLiteral(" (location will be created)")));
    EXPECT_TRUE(createEnabled());

    // A blank location leaves no target to name, so the summary goes and the message takes over.
    dialog_.setParentDirectory(QStringLiteral("  "));
    EXPECT_TRUE(summaryText().isEmpty());
    EXPECT_EQ(errorText(), QStringLiteral("Location is required."));
}

// A location of 2,000 characters, in folder names of some 200 characters without a blank: the
// summary and the message that quote it wrap within the dialog, which stays within the screen.
TEST_F(NewProjectDialogTest, ADeepLocationIsQuotedWithinTheScreen) {
    // Each level adds about 207 characters, 15 for the slash and prefix and 8 times 24 for the
    // rest, so some ten levels pass 2,000. Each folder name stays near 206 characters, short
    // enough for the usual limit of 255 when the path is really created below.
    QString location = parent_.path();
    for (int level = 0; location.size() < 2000; ++level)
        location += QStringLiteral("/Sensitivity_%1_").arg(level) +
                    QStringLiteral("Quarterly_Valuation_Run_").repeated(8);
    dialog_.setProjectName(QStringLiteral("Review"));
    dialog_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    // The free target has to come first, since the folder made for the second round stays on disk.
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "a target that is taken" : "a new target");
        if (taken) {
            ASSERT_TRUE(QDir(location).mkpath(QStringLiteral("Review/taken")));
        }
        // Both rounds use the same long location. Passing through the short one makes the second
        // round a real change, so the dialog looks at the disk again.
        dialog_.setParentDirectory(parent_.path());
        dialog_.setParentDirectory(location);
        EXPECT_EQ(errorText().endsWith(" already exists and is not empty."), taken);
        // Layout changes are posted as events. They have to be handled before the widths below
        // mean anything.
        QApplication::processEvents();
        EXPECT_LE(dialog_.width(), dialog_.screen()->availableGeometry().width());
        EXPECT_LE(dialog_.minimumSizeHint().width(), dialog_.width()) << "a label is squeezed";
    }
}

} // namespace
} // namespace kivo::studio
