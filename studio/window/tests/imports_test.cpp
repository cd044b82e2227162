// Model point and SOA mortality table imports into a private copy of the fixture project; the
// XTbML tables are real published tables read from the shared fixtures.
#include "core/model_point_file.h"
#include "core/mortality_import.h"
#include "core/tests/support/text_printers.h"
#include "core/tests/support/xtbml_fixtures.h"
#include "core/xtbml_table.h"
#include "studio/project_session.h"
#include "studio/testing/category_log.h"
#include "studio/testing/shown_text.h"
#include "studio/window/tests/support/command_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#include <gtest/gtest.h>

#include <functional>

namespace kivo::studio::test {
namespace {

// A file that cannot be opened gives an empty array rather than a failure here, so a missing
// fixture shows up in the check of whoever uses the bytes.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// KIVO_FIXTURES_DIR has to be a string literal: it is joined to "/xtbml/" by the compiler, inside
// the QStringLiteral.
QString xtbml(const QString& file) {
    return QStringLiteral(KIVO_FIXTURES_DIR "/xtbml/") + file;
}

// Chooses `files` (absolute paths, in this order) in an open-files dialog and accepts it. The
// names go straight into the file name field, with no completion and nothing selected in the
// listing: the dialog then reads its choice from that field alone, whenever its folder listing
// loads and whatever has the focus.
void chooseFiles(QWidget* widget, const QStringList& files) {
    // The ASSERT checks below return from this function only. The calling handler goes on after a
    // failure, with the dialog still open.
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    ASSERT_NE(dialog, nullptr) << widget->windowTitle().toStdString() << " is no file dialog";
    auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* listing = dialog->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_TRUE(nameField && listing) << "The file dialog has no file name field or listing";
    QStringList quoted;
    // Each path gets its own quotes, so two files read as "/a/x.xml" "/a/y.xml" and a path with a
    // space in it is still one name.
    for (const QString& file : files)
        quoted.append(u'"' + file + u'"');
    {
        // The blocker ends with this scope, so the name field's signals work again before the
        // dialog is accepted.
        const QSignalBlocker noCompletion(nameField);
        nameField->setText(quoted.join(u' '));
    }
    listing->selectionModel()->clear();
    // Checked before accepting, order included, so a wrong choice fails here and not as a puzzling
    // import result later.
    ASSERT_EQ(dialog->selectedFiles(), files);
    // QFileDialog declares accept() protected, while QDialog has it public. The cast only gets
    // past the access check: accept() is virtual, so the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
}

// Drives the window's imports with sources from outside_, a fixture project apart from the open
// copy project_. A file that turns up in project_ under a new name was therefore put there by the
// import.
class ImportsTest : public CommandTest {
protected:
    void SetUp() override {
        openCopy();
        // Same name and same content as a file the project already has, for the import that must
        // refuse a taken name.
        outside_.write("incoming/universal_life.rpt",
                       project_.read("data/modelpoints/universal_life.rpt"));
        // The header is readable but the age in the only row is no number, so the error comes from
        // reading the content.
        outside_.write("incoming/broken.csv", "POL_NUMBER,AGE_AT_ENTRY\nP1,not-an-age\n");
    }

    // Imports a copy of a published table renamed `tableName`, handing the name prompt to
    // `answer`; whether the prompt was shown.
    bool promptForTableNamed(const QByteArray& tableName,
                             const std::function<void(QInputDialog&)>& answer) {
        const QByteArray published = fileBytes(xtbml("t38.xml"));
        const QByteArray name = "<TableName>1980 CSO - Female Nonsmoker, ANB</TableName>";
        // replace() leaves the bytes alone when it finds nothing, and the prompt would then show
        // the published name. This check catches that, and an unreadable fixture as well.
        EXPECT_TRUE(published.contains(name));
        // replace() changes its object, hence the copy of the const bytes. tableName goes into the
        // XML as it is, so the caller has to escape any markup in it.
        outside_.write("incoming/t38.xml", QByteArray(published).replace(
                                               name, "<TableName>" + tableName + "</TableName>"));
        bool prompted = false;
        // Both answers must be in place before their dialog opens, because the import call returns
        // only after the dialogs are done. The second is set up inside the first, so that it meets
        // the name prompt and not the file dialog.
        answerNextModal(window_.get(), [&](QWidget* dialog) {
            chooseFiles(dialog, {outside_.path("incoming/t38.xml")});
            answerNextModal(window_.get(), [&](QWidget* prompt) {
                auto* input = qobject_cast<QInputDialog*>(prompt);
                // A failure leaves only this handler. prompted then stays false, and the calling
                // test fails on the returned value too.
                ASSERT_NE(input, nullptr);
                prompted = true;
                answer(*input);
            });
        });
        window_->importMortalityTablesInteractive();
        return prompted;
    }

    kivo::test::FixtureProject outside_;
};

TEST_F(ImportsTest, ModelPointFileIsCopiedByteForByteAndLogged) {
    outside_.write("incoming/new_block.rpt", project_.read("data/modelpoints/universal_life.rpt"));
    const QString source = outside_.path("incoming/new_block.rpt");
    // Taken before the import as the baseline for waitForRescan() at the end; read afterwards, it
    // could already include the scan the import causes.
    const int scans = window_->projectSession()->completedScans();
    CategoryLog log("kivo.studio");
    const auto copy = window_->importModelPoints(source);
    // An ASSERT, since the result is dereferenced next and holds a path only on success.
    ASSERT_TRUE(copy.ok()) << copy.error.toStdString();
    EXPECT_EQ(*copy, project_.path("data/modelpoints/new_block.rpt"));
    EXPECT_EQ(project_.read("data/modelpoints/new_block.rpt"),
              outside_.read("incoming/new_block.rpt"));
    EXPECT_EQ(log.lines(),
              QStringList{"Imported 6 model points into data/modelpoints/new_block.rpt"});
    EXPECT_TRUE(waitForRescan(scans));
}

TEST_F(ImportsTest, ModelPointImportFailuresChangeNothing) {
    const QString broken = outside_.path("incoming/broken.csv");
    // The expected text comes from the reader itself, so the test requires the import to pass the
    // reader's error on unchanged without fixing its wording.
    const QString readerText = ModelPointFile::load(broken).error;
    ASSERT_FALSE(readerText.isEmpty());
    const QByteArray existing = project_.read("data/modelpoints/universal_life.rpt");
    const struct {
        QString source;
        QString error;
    } cases[] = {
        // The same content under a taken name is refused all the same.
        {outside_.path("incoming/universal_life.rpt"),
         "universal_life.rpt already exists in data/modelpoints."},
        {broken, readerText},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_->importModelPoints(c.source).error, c.error);
    }
    // The refused source has the same bytes as this file, so the comparison shows that the file is
    // intact, while the error text above is what shows the refusal.
    EXPECT_EQ(project_.read("data/modelpoints/universal_life.rpt"), existing);
    EXPECT_FALSE(QFileInfo::exists(project_.path("data/modelpoints/broken.csv")));
}

TEST_F(ImportsTest, ImportsNeedAnOpenProject) {
    ASSERT_TRUE(window_->closeProject());
    EXPECT_EQ(window_->importModelPoints(outside_.path("incoming/universal_life.rpt")).error,
              "No project is open.");
    // This test does not require the XTbML fixtures, so the missing project has to be reported
    // before any trouble with reading the file.
    EXPECT_EQ(window_->importMortalityTables({xtbml("t3265.xml")}, "Any").error,
              "No project is open.");
}

TEST_F(ImportsTest, SmokerDistinctTablesBecomeOneMortalityTable) {
    KIVO_REQUIRE_XTBML_FIXTURES(fixtures);
    const int scans = window_->projectSession()->completedScans();
    CategoryLog log("kivo.studio");
    // The two tables share sex, age basis and risk class and differ in smoker status, N for 3265
    // and S for 3267, which gives each its own key in the combined table.
    const auto definition =
        window_->importMortalityTables({xtbml("t3265.xml"), xtbml("t3267.xml")}, "VBT2015Male");
    ASSERT_TRUE(definition.ok()) << definition.error.toStdString();
    EXPECT_EQ(*definition, project_.path("assumptions/mortality/VBT2015Male.table.json"));
    // One import writes two files under the chosen name: the definition, whose path is returned,
    // and a CSV beside it.
    EXPECT_TRUE(QFileInfo::exists(project_.path("assumptions/mortality/VBT2015Male.csv")));
    EXPECT_EQ(
        log.lines(),
        QStringList{"Imported 2 SOA table(s) as assumptions/mortality/VBT2015Male.table.json"});
    EXPECT_TRUE(waitForRescan(scans));
}

// The second of three chosen files is unreadable: its error is shown and no name is asked.
TEST_F(ImportsTest, AnUnreadableChoiceEndsTheInteractiveImportBeforeTheName) {
    KIVO_REQUIRE_XTBML_FIXTURES(fixtures);
    outside_.write("incoming/t43.xml", fileBytes(xtbml("t43.xml")));
    outside_.write("incoming/t38.xml", fileBytes(xtbml("t38.xml")));
    outside_.write("incoming/bad.xml", "no tables here");
    // Read from the very path the dialog will choose, so the two messages agree even where the
    // text depends on the path.
    const QString readerText = XtbmlTable::load(outside_.path("incoming/bad.xml")).error;
    int dialogs = 0;
    answerNextModal(window_.get(), [this, &dialogs](QWidget* dialog) {
        ++dialogs;
        EXPECT_EQ(dialog->windowTitle(), "Import SOA Mortality Tables");
        chooseFiles(dialog, {outside_.path("incoming/t43.xml"), outside_.path("incoming/bad.xml"),
                             outside_.path("incoming/t38.xml")});
    });
    CategoryLog log("kivo.studio");
    window_->importMortalityTablesInteractive();
    EXPECT_EQ(dialogs, 1);
    // The interactive import reports a failure as the command's title, a dash and the reader's
    // text; a single line also shows that the good files around the bad one left no message.
    EXPECT_EQ(log.lines(), QStringList{"Import SOA Mortality Tables \u2014 " + readerText});
}

// The name prompt describes each chosen table in the order chosen; a cleared name imports nothing.
TEST_F(ImportsTest, NamePromptDescribesEveryTableAndAnEmptyNameImportsNothing) {
    KIVO_REQUIRE_XTBML_FIXTURES(fixtures);
    outside_.write("incoming/t3267.xml", fileBytes(xtbml("t3267.xml")));
    outside_.write("incoming/t3265.xml", fileBytes(xtbml("t3265.xml")));
    const auto first = XtbmlTable::load(xtbml("t3267.xml"));
    const auto second = XtbmlTable::load(xtbml("t3265.xml"));
    ASSERT_TRUE(first.ok() && second.ok());
    const QString suggested = suggestedTableName({*first, *second});
    answerNextModal(window_.get(), [this, suggested](QWidget* dialog) {
        // 3267 comes before 3265 on purpose: a prompt that sorted its tables by number would fail
        // the label check below.
        chooseFiles(dialog,
                    {outside_.path("incoming/t3267.xml"), outside_.path("incoming/t3265.xml")});
        answerNextModal(window_.get(), [suggested](QWidget* prompt) {
            auto* input = qobject_cast<QInputDialog*>(prompt);
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(input->windowTitle(), "Import SOA Mortality Tables");
            EXPECT_EQ(input->labelText(),
                      "SOA 3267 \u00b7 2015 VBT Smoker Distinct Male Smoker ANB \u2014 sex M, "
                      "smoker S, no risk class, ANB, select period 25\n"
                      "SOA 3265 \u00b7 2015 VBT Smoker Distinct Male Non-Smoker ANB \u2014 sex M, "
                      "smoker N, no risk class, ANB, select period 25\n\n"
                      "These become one Kivo mortality table, keyed by sex and smoker. Name:");
            EXPECT_EQ(input->textValue(), suggested);
            // Blanks alone count as a cleared name, and accepting them must import nothing. That
            // differs from importMortalityTables(), where an empty name takes the suggested one.
            input->setTextValue("   ");
            input->accept();
        });
    });
    const QStringList before = QDir(project_.path("assumptions/mortality")).entryList(QDir::Files);
    window_->importMortalityTablesInteractive();
    EXPECT_EQ(QDir(project_.path("assumptions/mortality")).entryList(QDir::Files), before);
    EXPECT_EQ(window_->openEditors().size(), 0);
}

// A table named with markup: the prompt shows the name, and its own line breaks, as they are.
TEST_F(ImportsTest, NamePromptShowsTableNamesAsPlainText) {
    KIVO_REQUIRE_XTBML_FIXTURES(fixtures);
    // The name is escaped to be valid XML text, and the reader turns it back into the original
    // markup. Put in unescaped, its tags would become elements of the file.
    EXPECT_TRUE(
        promptForTableNamed(kBigRedMarkup.toHtmlEscaped().toUtf8(), [](QInputDialog& input) {
            const QString label = input.labelText();
            EXPECT_TRUE(label.startsWith("SOA 38 \u00b7 " + kBigRedMarkup + " \u2014 sex "))
                << label.toStdString();
            EXPECT_TRUE(label.endsWith("\n\nThese become one Kivo mortality table, keyed by sex "
                                       "and smoker. Name:"));
            // labelText() returns what was set, whatever the label makes of it. Only the
            // comparison with the shown text reveals a label that renders the markup as rich text.
            EXPECT_EQ(shownDialogText(&input), label);
            input.reject();
        }));
    EXPECT_EQ(window_->openEditors().size(), 0);
}

// A table name of 10,000 characters is cut in the prompt, which stays within the screen with
// its buttons reachable; the question after the description is whole.
TEST_F(ImportsTest, NamePromptOfAHugeTableNameStaysWithinTheScreen) {
    KIVO_REQUIRE_XTBML_FIXTURES(fixtures);
    EXPECT_TRUE(promptForTableNamed(QByteArray(10000, 'N'), [](QInputDialog& input) {
        const QString shown = shownDialogText(&input);
        EXPECT_TRUE(shown.startsWith("SOA 38 \u00b7 NNNN")) << shown.toStdString();
        // The description is the name's 10,000 characters plus a few dozen around it. The prefix
        // "10,0" fits counts from 10,000 to 10,099, so the check does not depend on the exact
        // length of the rest.
        EXPECT_TRUE(shown.contains("[cut: 10,0")) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith("\n\nThese become one Kivo mortality table, keyed by sex and "
                                   "smoker. Name:"))
            << shown.toStdString();
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        EXPECT_LE(input.width(), screen.width());
        EXPECT_LE(input.height(), screen.height());
        const QList<QPushButton*> buttons = input.findChildren<QPushButton*>();
        // Without this count the loop below would pass on a dialog in which no button was found.
        EXPECT_EQ(buttons.size(), 2);
        // The buttons may sit in a nested widget, where their own position is relative to that
        // parent. mapTo() gives the corner in the dialog's coordinates, so the whole button can be
        // held against the dialog's area.
        for (const QPushButton* button : buttons)
            EXPECT_TRUE(
                input.rect().contains(QRect(button->mapTo(&input, QPoint()), button->size())))
                << button->text().toStdString() << " is out of reach";
        input.reject();
    }));
}

TEST_F(ImportsTest, AnEmptyNameTakesTheSuggestedOne) {
    KIVO_REQUIRE_XTBML_FIXTURES(fixtures);
    const auto table = XtbmlTable::load(xtbml("t38.xml"));
    ASSERT_TRUE(table.ok());
    const auto definition = window_->importMortalityTables({xtbml("t38.xml")}, "");
    ASSERT_TRUE(definition.ok()) << definition.error.toStdString();
    // The same table is loaded separately to work out the suggested name, and the definition file
    // must carry it with ".table.json" added.
    EXPECT_EQ(QFileInfo(*definition).fileName(), suggestedTableName({*table}) + ".table.json");
}

TEST_F(ImportsTest, MortalityImportFailuresWriteNothing) {
    KIVO_REQUIRE_XTBML_FIXTURES(fixtures);
    outside_.write("incoming/not-xml.xml", "no tables here");
    const QString unreadable = outside_.path("incoming/not-xml.xml");
    const QString readerText = XtbmlTable::load(unreadable).error;
    const QString scaleText = XtbmlTable::load(xtbml("t2583.xml")).error;
    // Each case stops at a different check: an unreadable file between two good ones, a table the
    // reader refuses, a name the project already uses, one file given twice and so the same key
    // twice, and an ANB table mixed with an ALB one.
    const struct {
        QStringList files;
        QString name;
        QString error;
    } cases[] = {
        {{xtbml("t43.xml"), unreadable, xtbml("t38.xml")}, "Three", readerText},
        {{xtbml("t2583.xml")}, "Scale", scaleText},
        {{xtbml("t3265.xml")},
         "SelectUltimate2024",
         "A mortality table named SelectUltimate2024 already exists."},
        {{xtbml("t3265.xml"), xtbml("t3265.xml")},
         "SameKey",
         "Two tables have the same sex and smoker status (2015 VBT Smoker Distinct Male "
         "Non-Smoker ANB). Import them separately."},
        {{xtbml("t3265.xml"), xtbml("t43.xml")},
         "Mixed",
         "Tables combined into one must share age basis and risk class (2015 VBT Smoker "
         "Distinct Male Non-Smoker ANB is ANB ; 1980 CSO - Male Nonsmoker, ALB is ALB )."},
    };
    const QStringList before = QDir(project_.path("assumptions/mortality")).entryList(QDir::Files);
    for (const auto& c : cases) {
        EXPECT_EQ(window_->importMortalityTables(c.files, c.name).error, c.error)
            << c.name.toStdString();
    }
    // Compared once after all cases, by file name. A leftover of any case fails here, but the
    // message does not tell which case wrote it.
    EXPECT_EQ(QDir(project_.path("assumptions/mortality")).entryList(QDir::Files), before);
}

} // namespace
} // namespace kivo::studio::test
