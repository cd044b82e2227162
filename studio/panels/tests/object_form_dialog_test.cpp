/*
 * Opens forms on object files of a test project and checks what they show, what they write back
 * and when they refuse. Edits stay in the widgets until applyChanges(), Apply or OK merges them
 * into the file as it is on disk at that moment; a failed check or an unreadable file leaves the
 * disk untouched. The saved and editJsonRequested signals are watched with spies, and the file is
 * read again after each action to prove the effect. Further tests cover the names a form takes
 * from the project scan and the row editor that its tables share.
 */
#include "studio/panels/forms/object_form_dialog.h"

#include "core/object_kind.h"
#include "studio/panels/tests/support/form_fixture.h"
#include "studio/secondary_text.h"
#include "studio/testing/drawn_text.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

// Relative to the project's root. The signals and create() deal in the full path, which
// project_.path() makes from it.
const QString kPlan = QStringLiteral("runs/QuarterlyValuation.runplan.json");

class ObjectFormDialogTest : public test::FormFixture {
protected:
    static void press(ObjectFormDialog& dialog, QDialogButtonBox::StandardButton which) {
        dialog.findChild<QDialogButtonBox*>()->button(which)->click();
    }
    // This button is none of the standard ones, so it is found by its text among the buttons of
    // the box. Null means that the dialog has no such button, which one test checks for.
    static QPushButton* editJsonButton(ObjectFormDialog& dialog) {
        for (QAbstractButton* button : dialog.findChild<QDialogButtonBox*>()->buttons()) {
            if (button->text() == QStringLiteral("Edit JSON…"))
                return qobject_cast<QPushButton*>(button);
        }
        return nullptr;
    }
    static void setDocumentation(ObjectFormDialog& dialog, const QString& text) {
        field<QPlainTextEdit>(dialog, "documentationEditor")->setPlainText(text);
    }
    // Unchecks the plan's first product, "TermLife".
    static void uncheckFirstProduct(ObjectFormDialog& dialog) {
        // The form's plan holds "TermLife" and "UniversalLife", so a write after this leaves
        // "UniversalLife" as the only product.
        field<QListWidget>(dialog, "productsList")->item(0)->setCheckState(Qt::Unchecked);
    }
};

// The subtitle under the object's name and the hints above its tables are quieter than the
// form's text, yet readable on it.
TEST_F(ObjectFormDialogTest, SubtitleAndHintsAreQuietYetReadable) {
    const auto dialog = openForm(QStringLiteral("runs/Standard.runconfig.json"));
    const QPalette palette = dialog->palette();
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);

    // The capture takes a hash sign and six lower-case hex digits, the form in which
    // QColor::name() writes a colour.
    static const QRegularExpression spanColour(
        QStringLiteral("<span style='color:(#[0-9a-f]{6})'>"));
    const QRegularExpressionMatch subtitle =
        spanColour.match(field<QLabel>(*dialog, "formHeader")->text());
    // Stops here without a match: the captured text would be empty and the colour made from it
    // invalid, so the ratios below would say nothing.
    ASSERT_TRUE(subtitle.hasMatch()) << field<QLabel>(*dialog, "formHeader")->text().toStdString();
    const QColor subtitleColour(subtitle.captured(1));
    // Two bounds enclose the subtitle's colour: a contrast of at least 4.5 keeps it readable, and
    // less contrast than the plain text keeps it quieter. A subtitle in the text's own colour
    // would fail the second.
    EXPECT_GE(contrastRatio(subtitleColour, window), 4.5) << subtitleColour.name().toStdString();
    EXPECT_LT(contrastRatio(subtitleColour, window), contrastRatio(text, window));

    QLabel* hint = nullptr;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("Testing points:")))
            hint = label;
    }
    ASSERT_NE(hint, nullptr);
    // setCurrentWidget() accepts only a page of the tab widget, so this relies on the hint being a
    // direct child of its page. The page is brought to the front before the hint's drawing is
    // examined.
    dialog->findChild<QTabWidget*>()->setCurrentWidget(hint->parentWidget());
    const test::DrawnText drawn = test::drawnText(hint);
    EXPECT_GE(contrastRatio(drawn.text, drawn.background), 4.5)
        << drawn.text.name().toStdString() << " on " << drawn.background.name().toStdString();
    // Both ratios use the background found behind the hint, which need not be the window colour
    // that the subtitle was measured against.
    EXPECT_LT(contrastRatio(drawn.text, drawn.background), contrastRatio(text, drawn.background));
}

TEST_F(ObjectFormDialogTest, FiveKindsHaveAForm) {
    // Walks through all kinds, not just those with a form, so a kind added later is expected to
    // have none until it is listed here. The cast needs the values to run from 0 to
    // kObjectKindCount - 1 without a gap.
    for (int value = 0; value < kObjectKindCount; ++value) {
        const auto kind = static_cast<ObjectKind>(value);
        const bool expected = kind == ObjectKind::MortalityTable || kind == ObjectKind::Product ||
                              kind == ObjectKind::Scenario || kind == ObjectKind::RunPlan ||
                              kind == ObjectKind::RunConfig;
        EXPECT_EQ(ObjectFormDialog::hasForm(kind), expected) << value;
    }
}

TEST_F(ObjectFormDialogTest, CreateReportsWhyThereIsNoForm) {
    // The text breaks off after ten characters, brace, blank, six for the quoted key, colon and
    // blank, so the parser reports column 11, just past the end.
    project_.write(QStringLiteral("runs/Broken.runplan.json"), "{ \"kind\": ");
    const QString missing = project_.path(QStringLiteral("runs/Missing.runplan.json"));
    struct Case {
        QString path;
        ObjectKind kind;
        QString error;
    };
    // The rows fix the order of the checks: a missing file is reported even for a kind without a
    // form, and only a file that could be read gets the message about its kind. In the last row
    // the file holds a run plan but is asked for as a document, so the requested kind decides.
    const Case cases[] = {
        {missing, ObjectKind::RunPlan,
         QStringLiteral("File not found: %1").arg(QDir::toNativeSeparators(missing))},
        // The file is read before its kind is looked at.
        {missing, ObjectKind::Table,
         QStringLiteral("File not found: %1").arg(QDir::toNativeSeparators(missing))},
        {project_.path(QStringLiteral("runs/Broken.runplan.json")), ObjectKind::RunPlan,
         QStringLiteral("%1: JSON syntax error at line 1, column 11: unterminated object")
             .arg(QDir::toNativeSeparators(
                 project_.path(QStringLiteral("runs/Broken.runplan.json"))))},
        {project_.path(QStringLiteral("assumptions/economic/EquityHistory.table.json")),
         ObjectKind::Table, QStringLiteral("Assumption Table objects have no form.")},
        {project_.path(kPlan), ObjectKind::Document,
         QStringLiteral("Document objects have no form.")},
    };
    for (const Case& c : cases) {
        QString error;
        // A failure is told by the null result; the text only explains it. Each case starts with
        // an empty error, so a message left by the one before cannot pass for its own.
        EXPECT_EQ(ObjectFormDialog::create(c.path, c.kind, &session_, nullptr, &error), nullptr);
        EXPECT_EQ(error, c.error);
        // The error pointer may be null.
        EXPECT_EQ(ObjectFormDialog::create(c.path, c.kind, &session_, nullptr), nullptr);
    }
}

TEST_F(ObjectFormDialogTest, FrameShowsTheObjectAndEndsWithTheDocumentation) {
    // The copy lacks "name" and carries characters that mean something in markup, both in its file
    // name and in its description. "Q&A.v2.runplan.json" also has a dot before its kind, so
    // cutting at the last dots would give "Q&A.v2" and not "Q&A".
    QJsonObject plan = project_.readJson(kPlan);
    plan.remove(QStringLiteral("name"));
    plan.insert(QStringLiteral("description"), QStringLiteral("Quarter <end> & sign-off"));
    project_.writeJson(QStringLiteral("runs/Q&A.v2.runplan.json"), plan);
    const auto dialog = openForm(QStringLiteral("runs/Q&A.v2.runplan.json"));

    // Without "name" the file name up to its first dot names the object.
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Run Plan — Q&A"));
    // The header is rich text, so the ampersand appears as an entity in both the name and the
    // path, while the window title, being plain text, keeps it as it is.
    EXPECT_EQ(field<QLabel>(*dialog, "formHeader")->text(),
              QStringLiteral("<b style='font-size:14pt'>Q&amp;A</b><br><span style='color:%1'>Run "
                             "Plan · runs/Q&amp;A.v2.runplan.json</span>")
                  .arg(secondaryTextColor(dialog->palette()).name()));
    EXPECT_GE(dialog->minimumWidth(), 640);
    EXPECT_GE(dialog->minimumHeight(), 520);
    const auto* tabs = dialog->findChild<QTabWidget*>();
    // Asserted first, so that index 3 below is certain to be the last tab.
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("Actuarial Documentation"));
    const auto* documentation = field<QPlainTextEdit>(*dialog, "documentationEditor");
    // The editor takes the description as plain text: "<end>" must neither vanish as a tag nor
    // turn into entities.
    EXPECT_EQ(documentation->toPlainText(), QStringLiteral("Quarter <end> & sign-off"));
    EXPECT_EQ(documentation->placeholderText(),
              QStringLiteral("Purpose, sources, assumptions, sign-off…"));
    EXPECT_TRUE(shownError(*dialog).isEmpty());
    EXPECT_NE(editJsonButton(*dialog), nullptr);

    // The form never adds "name"; an emptied documentation is written as an empty text.
    setDocumentation(*dialog, QStringLiteral("  \n "));
    // Blanks and line breaks alone count as empty. The comparison below tells an empty text from a
    // missing key, because value() returns an undefined value for a key that is not there.
    ASSERT_TRUE(dialog->applyChanges());
    const QJsonObject written = project_.readJson(QStringLiteral("runs/Q&A.v2.runplan.json"));
    EXPECT_FALSE(written.contains(QStringLiteral("name")));
    EXPECT_EQ(written.value(QStringLiteral("description")), QJsonValue(QString()));
}

TEST_F(ObjectFormDialogTest, ApplyWritesAndCancelKeepsWhatWasApplied) {
    const auto dialog = openForm(kPlan);
    QSignalSpy saved(dialog.get(), &ObjectFormDialog::saved);
    uncheckFirstProduct(*dialog);
    press(*dialog, QDialogButtonBox::Apply);
    // Apply writes and announces the file without closing the form. The later Cancel must not add
    // a second signal.
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(0).toString(), project_.path(kPlan));
    // This edit comes after Apply, so Cancel drops it alone: the product list applied before stays
    // on disk and the description keeps its old text.
    setDocumentation(*dialog, QStringLiteral("Not applied"));
    press(*dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(saved.count(), 1);
    const QJsonObject written = project_.readJson(kPlan);
    EXPECT_EQ(written.value(QStringLiteral("products")).toArray(),
              QJsonArray{QStringLiteral("UniversalLife")});
    EXPECT_EQ(written.value(QStringLiteral("description")),
              QStringLiteral("Both products under the three scenarios."));
}

TEST_F(ObjectFormDialogTest, EditJsonDropsTheChangesAndNamesTheFile) {
    const std::string before = fileText(kPlan);
    const auto dialog = openForm(kPlan);
    QSignalSpy requested(dialog.get(), &ObjectFormDialog::editJsonRequested);
    QSignalSpy saved(dialog.get(), &ObjectFormDialog::saved);
    uncheckFirstProduct(*dialog);
    setDocumentation(*dialog, QStringLiteral("Changed"));
    // One click both asks for the JSON editor and rejects the dialog. The two edits made before it
    // must neither reach the file nor raise saved.
    editJsonButton(*dialog)->click();
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), project_.path(kPlan));
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(fileText(kPlan), before);
}

TEST_F(ObjectFormDialogTest, AFailedCheckKeepsTheDialogOpenUntilCorrected) {
    const std::string before = fileText(kPlan);
    const auto dialog = openForm(kPlan);
    auto* scenarios = field<QListWidget>(*dialog, "scenariosList");
    for (int row = 0; row < scenarios->count(); ++row)
        scenarios->item(row)->setCheckState(Qt::Unchecked);
    // Shown on purpose: a dialog that was never shown is not visible either, and the test could
    // not tell whether OK had closed it.
    dialog->show();
    press(*dialog, QDialogButtonBox::Ok);
    EXPECT_TRUE(dialog->isVisible());
    // The failed OK leaves its reason in the form and the file as it was. Checking one scenario is
    // enough for the next OK, which also clears the message.
    EXPECT_EQ(shownError(*dialog), QStringLiteral("Select at least one scenario."));
    EXPECT_EQ(fileText(kPlan), before);

    scenarios->item(1)->setCheckState(Qt::Checked);
    press(*dialog, QDialogButtonBox::Ok);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(shownError(*dialog).isEmpty());
    EXPECT_EQ(project_.readJson(kPlan).value(QStringLiteral("scenarios")).toArray(),
              QJsonArray{QStringLiteral("EquityBootstrap")});
}

// Each write starts from the file on disk: what another program or an editor tab changed
// meanwhile outside the form's keys is kept, and the form's keys hold what the form shows.
TEST_F(ObjectFormDialogTest, EachWriteStartsFromTheFileOnDisk) {
    const auto dialog = openForm(kPlan);
    // The form has now written once. A form that kept the object from this write, or from when it
    // was opened, would undo the edits made to the file below.
    ASSERT_TRUE(dialog->applyChanges());

    QJsonObject edited = project_.readJson(kPlan);
    edited.insert(QStringLiteral("runNumbers"), QJsonArray{4, 5});
    edited.insert(QStringLiteral("owner"), QStringLiteral("valuation team"));
    // The file now says "TermLife" while the form, after the next step, shows "UniversalLife". The
    // form wins for this key; "runNumbers" and "owner" are not its own and come through unchanged.
    edited.insert(QStringLiteral("products"), QJsonArray{QStringLiteral("TermLife")});
    project_.writeJson(kPlan, edited);

    uncheckFirstProduct(*dialog);
    ASSERT_TRUE(dialog->applyChanges());
    // The whole text is compared, so a key that got lost or was added fails the test as well as a
    // wrong value.
    EXPECT_EQ(fileText(kPlan), jsonText(R"({
        "description": "Both products under the three scenarios.",
        "kind": "runPlan",
        "name": "QuarterlyValuation",
        "owner": "valuation team",
        "products": ["UniversalLife"],
        "rollups": [],
        "runNumbers": [4, 5],
        "scenarios": ["Baseline", "EquityBootstrap", "PandemicPaths"],
        "schemaVersion": 1
    })"));
}

TEST_F(ObjectFormDialogTest, AFileThatCannotBeReadAtWriteTimeIsLeftAlone) {
    const auto dialog = openForm(kPlan);
    QSignalSpy saved(dialog.get(), &ObjectFormDialog::saved);
    // Fifteen characters, the last of them the open bracket, hence the error at column 16. The
    // file is spoilt only after the form has opened, so the failure belongs to the read that
    // precedes a write.
    const QByteArray broken = "{ \"products\": [";
    project_.write(kPlan, broken);
    EXPECT_FALSE(dialog->applyChanges());
    EXPECT_EQ(shownError(*dialog),
              QStringLiteral("%1: JSON syntax error at line 1, column 16: unterminated array")
                  .arg(QDir::toNativeSeparators(project_.path(kPlan))));
    // The broken text stays byte for byte: nothing is written over a file whose other keys cannot
    // be recovered.
    EXPECT_EQ(project_.read(kPlan), broken);
    EXPECT_EQ(saved.count(), 0);
}

TEST_F(ObjectFormDialogTest, ObjectNamesComeFromTheLatestScan) {
    // The files hold an empty object, so their names can only come from their paths. "Baseline"
    // turns up in a second folder and is listed once, while "baseline" differs in case and gets
    // its own entry.
    for (const char* path :
         {"scenarios/more/Baseline.scenario.json", "scenarios/baseline.scenario.json",
          "scenarios/Zeta.scenario.json", "data/modelpoints/B.csv"})
        project_.write(QString::fromLatin1(path), "{}");
    QSignalSpy scanned(&session_, &ProjectSession::scanFinished);
    // The spy is in place before the scan starts. wait() succeeds only for a signal that arrives
    // while it runs, for at most 30 seconds here.
    session_.startScan();
    ASSERT_TRUE(scanned.wait(30000));
    const auto dialog = openForm(kPlan);
    // The order ignores case and settles a tie with the capital first. By plain character codes
    // "baseline" would come after "Zeta".
    EXPECT_EQ(dialog->objectNames(ObjectKind::Scenario),
              (QStringList{QStringLiteral("Baseline"), QStringLiteral("baseline"),
                           QStringLiteral("EquityBootstrap"), QStringLiteral("PandemicPaths"),
                           QStringLiteral("Zeta")}));
    EXPECT_EQ(dialog->objectNames(ObjectKind::Rollup), QStringList());
    EXPECT_EQ(dialog->modelPointFiles(),
              (QStringList{QStringLiteral("data/modelpoints/B.csv"),
                           QStringLiteral("data/modelpoints/term_life.csv"),
                           QStringLiteral("data/modelpoints/universal_life.rpt")}));

    // Before the first scan of a project has finished nothing is listed.
    ProjectSession unscanned;
    // An empty result means that the project opened. No scan is started on this session, so the
    // form must open and work with nothing to offer.
    ASSERT_TRUE(unscanned.open(project_.root()).isEmpty());
    // Created without a parent, so no other object deletes the form and the unique_ptr owns it.
    std::unique_ptr<ObjectFormDialog> early(
        ObjectFormDialog::create(project_.path(kPlan), ObjectKind::RunPlan, &unscanned, nullptr));
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->objectNames(ObjectKind::Scenario), QStringList());
    EXPECT_EQ(early->modelPointFiles(), QStringList());
}

TEST_F(ObjectFormDialogTest, RowEditorAddsAtTheEndAndRemovesTheSelectedRows) {
    const auto dialog = openForm(kPlan);
    auto* table = new QTableWidget(dialog.get());
    QWidget* page = dialog->makeRowEditor(table, {QStringLiteral("A"), QStringLiteral("B")},
                                          QStringLiteral("A hint"));
    // The table began as a child of the dialog. The row editor moves it into the page that it
    // returns.
    EXPECT_EQ(table->parentWidget(), page);
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    bool hinted = false;
    for (const QLabel* label : page->findChildren<QLabel*>())
        hinted = hinted || label->text() == QStringLiteral("A hint");
    EXPECT_TRUE(hinted);

    auto* add = page->findChild<QToolButton*>(QStringLiteral("addRowButton"));
    auto* remove = page->findChild<QToolButton*>(QStringLiteral("removeRowsButton"));
    EXPECT_EQ(add->toolTip(), QStringLiteral("Add row"));
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Remove selected rows"));
    // Each click appends one row and makes its first cell current, ready for typing. The cells get
    // the texts "1" to "6", so the rows can be told apart after some are removed.
    for (int row = 0; row < 6; ++row) {
        add->click();
        EXPECT_EQ(table->currentRow(), row);
        EXPECT_EQ(table->currentColumn(), 0);
        table->setItem(row, 0, new QTableWidgetItem(QString::number(row + 1)));
    }
    // Adding rows moves the current cell and may leave a selection behind, so it is cleared first.
    // Row 1 is then selected, and the switch to multiple selection lets row 4 join it instead of
    // replacing it.
    table->clearSelection();
    table->selectRow(1);
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    table->selectRow(4);
    // Rows 1 and 4 hold "2" and "5". Once row 1 is gone, "5" moves up to row 3, so removing by the
    // old index 4 would take "6" instead; the expected list shows that the right row went.
    remove->click();
    QStringList left;
    for (int row = 0; row < table->rowCount(); ++row)
        left.append(table->item(row, 0)->text());
    EXPECT_EQ(left, (QStringList{QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("4"),
                                 QStringLiteral("6")}));

    // Without a hint no hint line is shown.
    auto* bare = new QTableWidget(dialog.get());
    // The whole page is searched, so even an empty label would fail: without a hint no label is
    // made at all.
    EXPECT_TRUE(dialog->makeRowEditor(bare, {QStringLiteral("A")}, QString())
                    ->findChildren<QLabel*>()
                    .isEmpty());
}

} // namespace
} // namespace kivo::studio
