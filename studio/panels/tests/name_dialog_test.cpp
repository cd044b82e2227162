/*
 * Checks NameDialog by setting text in its edit and reading back what it shows: the message in
 * red, the state of the OK button and the trimmed name. The first tests go through the naming
 * rules and the lookup of existing entries. The next ones show the dialog on screen to check that
 * long or odd names are displayed literally and fit. The last runs the modal NameDialog::ask()
 * with a prepared answer.
 */
#include "studio/panels/dialogs/name_dialog.h"

#include "studio/secondary_text.h"
#include "studio/testing/drawn_text.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/modal_answer.h"
#include "studio/testing/shown_text.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

using Mode = NameDialog::Mode;

// An empty message means that no text is shown in the error label, which does not imply that OK is
// enabled: blank names are refused without a word.
struct Shown {
    QString message;
    bool okEnabled = false;
};

// What the dialog shows after the text is typed into its edit.
Shown typeInto(NameDialog& dialog, const QString& text) {
    // setText() emits textChanged but not textEdited, and emits nothing if the text stays the
    // same. An empty text in a new dialog without an initial name therefore shows the state the
    // dialog starts in.
    dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(text);
    Shown shown;
    // The error label is known only by the colour in its style sheet. If that colour changes in
    // the dialog, every message reads as empty here.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->styleSheet().contains(QStringLiteral("#c62828")))
            shown.message = label->text();
    }
    shown.okEnabled =
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
    return shown;
}

struct RuleCase {
    Mode mode;
    QString text;
    QString message;
    bool okEnabled;
};

class NameDialogRules : public test::StudioTest {};

TEST_F(NameDialogRules, EachModeShowsTheFirstBrokenRuleAndEnablesOkOnlyWithoutOne) {
    // Far above the 64 characters allowed for an object, to show that folder names are not held to
    // that limit.
    const QString longName = QString(300, u'a');
    // Where a text breaks several rules, one message is expected. "a<b?c" has '<' before '?', yet
    // '?' is the character reported, so the order of the checks counts and not the position in the
    // text. The 65 letters are one more than an object name may have.
    const RuleCase cases[] = {
        // Blank texts are refused in silence.
        {Mode::Object, QString(), QString(), false},
        {Mode::Folder, QStringLiteral("   "), QString(), false},
        {Mode::File, QString(), QString(), false},
        // Object names follow the object-name rules, blanks around them removed first.
        {Mode::Object, QStringLiteral("  Base_2026  "), QString(), true},
        {Mode::Object, QStringLiteral("2026Base"), QStringLiteral("Name must start with a letter (A–Z)."),
         false},
        {Mode::Object, QStringLiteral("Base case"),
         QStringLiteral("Name may contain only letters, digits, '_' and '-' (found ' ')."), false},
        {Mode::Object, QString(65, u'a'), QStringLiteral("Name must be at most 64 characters."),
         false},
        // Folder and file names.
        {Mode::Folder, QStringLiteral("a/b"), QStringLiteral("Name cannot contain path separators."),
         false},
        {Mode::Folder, QStringLiteral("a\\b"), QStringLiteral("Name cannot contain path separators."),
         false},
        {Mode::Folder, QStringLiteral("."), QStringLiteral("Name cannot contain path separators."),
         false},
        {Mode::File, QStringLiteral(".."), QStringLiteral("Name cannot contain path separators."),
         false},
        {Mode::Folder, QStringLiteral("a<b?c"), QStringLiteral("Name cannot contain '?'."), false},
        {Mode::File, QStringLiteral("a*b:c"), QStringLiteral("Name cannot contain '*'."), false},
        {Mode::File, QStringLiteral("report.final.txt"), QString(), true},
        {Mode::Folder, longName, QString(), true},
    };
    // A new dialog for each case keeps the message of one text from reaching the next. The three
    // empty strings are the initial name, the folder and the suffix.
    for (const RuleCase& c : cases) {
        NameDialog dialog(c.mode, QStringLiteral("T"), QStringLiteral("P"), QString(), QString(),
                          QString());
        const Shown shown = typeInto(dialog, c.text);
        EXPECT_EQ(shown.message, c.message) << c.text.toStdString();
        EXPECT_EQ(shown.okEnabled, c.okEnabled) << c.text.toStdString();
        // name() is trimmed whether or not the text is acceptable: "   " gives an empty name,
        // "Base case" comes back whole.
        EXPECT_EQ(dialog.name(), c.text.trimmed());
    }
}

TEST_F(NameDialogRules, AnExistingEntryIsReportedUnlessTheNameIsTheInitialOne) {
    QTemporaryDir folder;
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement.
    ASSERT_TRUE(QFile(folder.filePath(QStringLiteral("Base.product.json"))).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("docs")));

    // The suffix is added to the typed name before the lookup: "Base" is taken because
    // Base.product.json exists.
    NameDialog product(Mode::Object, QStringLiteral("New Product"), QStringLiteral("Name:"),
                       QString(), folder.path(), QStringLiteral(".product.json"));
    Shown shown = typeInto(product, QStringLiteral("Base"));
    EXPECT_EQ(shown.message, QStringLiteral("Base.product.json already exists here."));
    EXPECT_FALSE(shown.okEnabled);
    // The same dialog accepts a free name after the refusal, so the state follows the current
    // text.
    EXPECT_TRUE(typeInto(product, QStringLiteral("Other")).okEnabled);

    // Base.product.json is still there, but "Base" is now the initial name, and keeping it is no
    // clash. Blanks are removed before the comparison, so " Base " counts as unchanged.
    NameDialog rename(Mode::Object, QStringLiteral("Rename"), QStringLiteral("Name:"),
                      QStringLiteral("Base"), folder.path(), QStringLiteral(".product.json"));
    shown = typeInto(rename, QStringLiteral(" Base "));
    EXPECT_EQ(shown.message, QString());
    EXPECT_TRUE(shown.okEnabled);

    // Without a suffix the bare name is looked up, and a folder counts as an existing entry just
    // as a file does.
    NameDialog newFolder(Mode::Folder, QStringLiteral("New Folder"), QStringLiteral("Name:"),
                         QString(), folder.path(), QString());
    EXPECT_EQ(typeInto(newFolder, QStringLiteral("docs")).message,
              QStringLiteral("docs already exists here."));
}

// Names found on disk read as they are in the prompt and under it.
TEST_F(NameDialogRules, ThePromptAndTheFolderReadAsTheyAre) {
    QTemporaryDir parent;
    // Read as rich text, the "<b>" would vanish from the line and turn the rest bold.
    const QString folder = parent.filePath(QStringLiteral("<b>Models"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString prompt = QStringLiteral("New name for %1:").arg(test::kBigRedMarkup);
    NameDialog dialog(Mode::File, QStringLiteral("Rename"), prompt, QStringLiteral("Notes.md"),
                      folder, QString());
    EXPECT_EQ(test::shownDialogText(&dialog),
              prompt + QStringLiteral("\nIn: ") + QDir::toNativeSeparators(folder));
}

// A folder of 2,000 characters is fitted under the prompt: the dialog stays within the screen,
// and what is cut is the folder, never the dialog's own words.
TEST_F(NameDialogRules, ADeepFolderIsFittedAndTheDialogKeepsItsWords) {
    // Folder names of some 200 characters each, with no blank to wrap at.
    QString folder = QStringLiteral("/Users/actuary/Projects");
    // Each level adds 207 characters to the initial 23, so the loop stops after ten levels at
    // 2,093. The folder is never created on disk.
    for (int level = 0; folder.size() < 2000; ++level)
        folder += QStringLiteral("/Sensitivity_%1_").arg(level) +
                  QStringLiteral("Quarterly_Valuation_Run_").repeated(8);
    NameDialog dialog(Mode::Folder, QStringLiteral("New Folder"), QStringLiteral("Folder name:"),
                      QString(), folder, QString());
    dialog.show();
    // Sizes and positions are final only once the window is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QRect screen = dialog.screen()->availableGeometry();
    EXPECT_LE(dialog.width(), screen.width());
    EXPECT_LE(dialog.height(), screen.height());
    // A minimum hint wider than the dialog would mean that some content gets less room than it
    // asks for.
    EXPECT_LE(dialog.minimumSizeHint().width(), dialog.width()) << "a label is squeezed";
    const QStringList lines = test::shownDialogText(&dialog).split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), "Folder name:");
    // The start of the path must survive the cut, at least its first 100 characters.
    EXPECT_TRUE(lines.at(1).startsWith("In: " + QDir::toNativeSeparators(folder).left(100)))
        << lines.at(1).toStdString();
    // Only the start of the count is compared, which fits any number from 2,000 to 2,099.
    EXPECT_TRUE(lines.at(1).contains("[cut: 2,0")) << lines.at(1).toStdString();
    // Every label and button lies whole within the dialog.
    for (const QWidget* part : dialog.findChildren<QWidget*>()) {
        // Hidden widgets take no part in the layout, so their positions mean nothing.
        if (!part->isVisible())
            continue;
        // A widget's position is relative to its own parent, so it is mapped to the dialog before
        // the comparison.
        EXPECT_TRUE(dialog.rect().contains(QRect(part->mapTo(&dialog, QPoint()), part->size())))
            << part->metaObject()->className();
    }
}

// A name of 240 characters that is taken: the message quoting it wraps within the dialog.
TEST_F(NameDialogRules, ATakenLongNameIsReportedWithinTheDialog) {
    QTemporaryDir folder;
    const QString taken = QStringLiteral("Quarterly_Valuation_Run_").repeated(10);
    ASSERT_TRUE(QDir(folder.path()).mkdir(taken));
    NameDialog dialog(Mode::Folder, QStringLiteral("New Folder"), QStringLiteral("Folder name:"),
                      QString(), folder.path(), QString());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Taken before the message appears. The dialog may grow in height for the wrapped text, but
    // not in width.
    const int width = dialog.width();
    EXPECT_EQ(test::readAs(typeInto(dialog, taken).message, Qt::PlainText),
              taken + QStringLiteral(" already exists here."));
    // The new text changes the layout through posted events. Without handling them first, the
    // checks below would see the old sizes.
    QApplication::processEvents();
    EXPECT_EQ(dialog.width(), width);
    EXPECT_LE(dialog.minimumSizeHint().width(), dialog.width()) << "the message is squeezed";
}

// The folder under the prompt is quieter than the prompt, and readable.
TEST_F(NameDialogRules, TheFolderLineIsQuietYetReadable) {
    QTemporaryDir folder;
    NameDialog dialog(Mode::File, QStringLiteral("Rename"), QStringLiteral("New name:"),
                      QStringLiteral("Notes.md"), folder.path(), QString());
    QLabel* folderLine = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("In: ")))
            folderLine = label;
    }
    ASSERT_NE(folderLine, nullptr);
    // The colours are taken from the label as drawn, so they include whatever style or palette
    // applies to it.
    const test::DrawnText drawn = test::drawnText(folderLine);
    EXPECT_GE(contrastRatio(drawn.text, drawn.background), 4.5)
        << drawn.text.name().toStdString() << " on " << drawn.background.name().toStdString();
    // Both ratios use the same background. With a window text at 15, for example, the folder line
    // has to lie between 4.5 and just under 15.
    EXPECT_LT(contrastRatio(drawn.text, drawn.background),
              contrastRatio(dialog.palette().color(QPalette::WindowText), drawn.background));
}

TEST_F(NameDialogRules, AskReturnsTheTrimmedNameOnlyWhenAccepted) {
    const auto answer = [](bool accept) {
        // The answer is set up before ask(), which returns only after the dialog is closed. This
        // object lives until then, as it belongs to the same call.
        QObject waiting;
        test::answerNextModal(&waiting, [accept](QWidget* modal) {
            auto* dialog = qobject_cast<NameDialog*>(modal);
            // A failed ASSERT_NE returns from the function around it, which must return void. That
            // holds for this callback, but not for the outer lambda with its QString.
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(QStringLiteral(" Base "));
            accept ? dialog->accept() : dialog->reject();
        });
        return NameDialog::ask(nullptr, Mode::Object, QStringLiteral("New"), QStringLiteral("Name:"),
                               QString(), QString(), QString());
    };
    EXPECT_EQ(answer(true), QStringLiteral("Base"));
    // The same text was typed before the rejection, so an empty result shows that it is discarded.
    // A null and an empty QString compare equal, so either would pass.
    EXPECT_EQ(answer(false), QString());
}

} // namespace
} // namespace kivo::studio
