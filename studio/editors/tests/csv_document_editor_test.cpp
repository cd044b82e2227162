/*
 * Runs `CsvDocumentEditor` on real files in a temporary directory. A test writes the bytes, loads
 * them with `reload`, acts through the editor's commands, its grid or its model, and compares the
 * document, the status and warning texts and the bytes that `save` leaves on disk. Where a command
 * may ask for a column name, a `RenamePrompt` has to exist before the command is called, because
 * the prompt is modal and is answered from inside that call.
 */
#include "studio/editors/tables/csv_document_editor.h"

#include "studio/editors/tables/csv_table_model.h"
#include "studio/plain_text.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/modal_answer.h"
#include "studio/testing/shown_text.h"

#include "core/bounded_text.h"
#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QAccessible>
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using kivo::ObjectKind;
using kivo::studio::CsvDocumentEditor;
using kivo::studio::CsvTableModel;
using kivo::studio::test::answerNextModal;
using kivo::test::contentOf;
using kivo::test::writeRaw;

namespace {

// Answers the next rename prompt: records what it offered, then types `answer` and accepts,
// or cancels when there is no answer.
class RenamePrompt {
public:
    // The handler captures `this` and fills the fields when the prompt appears, so the object has
    // to outlive the command under test. Its `QObject` member rules out copying and moving, which
    // keeps the captured pointer valid.
    explicit RenamePrompt(std::optional<QString> answer) {
        answerNextModal(&waiting_, [this, answer](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            // The assertion returns from the handler alone, before the null dialog is used; the
            // test itself goes on.
            ASSERT_NE(dialog, nullptr) << modal->windowTitle().toStdString() << " is no prompt";
            shown = true;
            title = dialog->windowTitle();
            label = dialog->labelText();
            // Read before the answer replaces the text in the box.
            offered = dialog->textValue();
            if (answer) {
                dialog->setTextValue(*answer);
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
    }
    // Stays false when no prompt came up, which is how tests check that a command asked nothing.
    bool shown = false;
    QString title;
    QString label;
    QString offered;

private:
    // Ends the wait for a prompt that never shows.
    QObject waiting_;
};

class CsvDocumentEditorTest : public kivo::studio::test::StudioTest {
protected:
    // Writes the file afresh, so a loop may reuse one name. Construction does not report on the
    // file; `reload` does, and an empty string from it means success.
    std::unique_ptr<CsvDocumentEditor> open(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        writeRaw(path, bytes);
        auto editor = std::make_unique<CsvDocumentEditor>(path, ObjectKind::DataFile, nullptr);
        EXPECT_EQ(editor->reload(), "");
        return editor;
    }
    static QTableView* grid(CsvDocumentEditor& editor) {
        return editor.findChild<QTableView*>("csvView");
    }
    static CsvTableModel* model(CsvDocumentEditor& editor) {
        return editor.findChild<CsvTableModel*>();
    }
    // The label is recognised by its style sheet alone, so the colour here has to match the one
    // the editor sets. Without a match the result is null.
    static QLabel* headerWarnings(CsvDocumentEditor& editor) {
        for (auto* label : editor.findChildren<QLabel*>())
            if (label->styleSheet() == "color: #b26a00;")
                return label;
        return nullptr;
    }
    static QString shownWarnings(CsvDocumentEditor& editor) {
        QLabel* label = headerWarnings(editor);
        // `isVisibleTo` tells whether the label would show if the editor did, so this also works
        // for editors that are never shown. A hidden label counts as no warnings.
        return label->isVisibleTo(&editor) ? label->text() : QString();
    }
    // Selects the given cells (row, column), each added to the selection.
    static void select(CsvDocumentEditor& editor, const QList<QPair<int, int>>& cells) {
        QTableView* view = grid(editor);
        // Drops the earlier selection first, so an empty list of cells leaves nothing selected.
        view->clearSelection();
        for (const auto& [row, column] : cells)
            view->selectionModel()->select(view->model()->index(row, column),
                                           QItemSelectionModel::Select);
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Each test gets a fresh directory with its fixture, and the files go when the fixture does.
    QTemporaryDir dir_;
};

TEST_F(CsvDocumentEditorTest, SavesInTheDialectItRead) {
    struct Case {
        const char* name;
        const char* file;
        QByteArray bytes;
        const char* status;
    };
    // In "a;b;c,d" two semicolons outnumber one comma, so "c,d" is one cell. In "upper.TSV" the
    // suffix decides, although commas outnumber tabs. In the lone CR case the LF inside quotes is
    // cell text and does not change the line end reported. In the last case the file starts with a
    // quote, so U+FEFF belongs to the name, and the quotes must be written back to keep it there.
    const Case cases[] = {
        {"comma, LF", "plain.csv", "id,name\n1,Ann\n2,Bob\n", "2 rows × 2 columns · Comma · LF"},
        {"semicolon wins on the first line", "semi.csv", "a;b;c,d\n1;2;3\n",
         "1 rows × 3 columns · Semicolon · LF"},
        {"tab by name, capital suffix", "upper.TSV", "a,b,c\tx\n1,2,3\t4\n",
         "1 rows × 2 columns · Tab · LF"},
        {"CR LF and byte-order mark", "crlf.csv", "\xEF\xBB\xBFid,name\r\n1,Ann\r\n",
         "1 rows × 2 columns · Comma · CRLF"},
        {"pipe", "pipe.csv", "a|b\n1|2\n", "1 rows × 2 columns · Pipe · LF"},
        {"quotes and a line break kept", "quoted.csv",
         "id,note\n1,\"said \"\"hi\"\"\"\n2,\"two\nlines\"\n3, padded \n",
         "3 rows × 2 columns · Comma · LF"},
        {"empty file", "empty.csv", "", "0 rows × 0 columns · Comma · LF"},
        {"lone CR", "cr.csv", "id,name\r1,Ann\r2,\"two\nlines\"\r",
         "2 rows × 2 columns · Comma · CR"},
        {"U+FEFF starting the first name", "feff.csv", "\"\xEF\xBB\xBFid\",name\n1,Ann\n",
         "1 rows × 2 columns · Comma · LF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto editor = open(c.file, c.bytes);
        EXPECT_EQ(editor->statusText(), c.status);
        EXPECT_FALSE(editor->isModified());
        // Saving has to write even though nothing was edited: an editor that skipped the write
        // would leave this text on disk.
        writeRaw(path(c.file), "changed on disk");
        ASSERT_EQ(editor->save(), "");
        // Only the case with quotes holds the text replaced below; the others must come back byte
        // for byte.
        QByteArray expected = c.bytes;
        // A cell with surrounding blanks is written in quotes so that it reads back as it was.
        expected.replace("3, padded \n", "3,\" padded \"\n");
        EXPECT_EQ(contentOf(path(c.file)), expected);
    }
}

// An edit changes the cell it was made in and nothing else of the file's form.
TEST_F(CsvDocumentEditorTest, AnEditedFileKeepsItsLoneCarriageReturns) {
    auto editor = open("cr.csv", "\xEF\xBB\xBFid,name\r1,Ann\r2,Bob\r");
    CsvTableModel* table = model(*editor);
    // The header is not a row of the model, so index (1, 1) is the name in the second data row,
    // "Bob".
    ASSERT_TRUE(table->setData(table->index(1, 1), "Bea", Qt::EditRole));
    ASSERT_EQ(editor->save(), "");
    EXPECT_EQ(contentOf(path("cr.csv")), "\xEF\xBB\xBFid,name\r1,Ann\r2,Bea\r");
}

// A cell or a column name of millions of characters is shown cut, so that laying the grid out
// costs what it shows, and is edited and saved whole.
TEST_F(CsvDocumentEditorTest, HugeTextsAreShownCutAndKeptWhole) {
    const QString cell(10'000'000, u'c');
    const QString name(4'000'000, u'n');
    const QByteArray file = "id," + name.toUtf8() + "\n1," + cell.toUtf8() + "\n";
    auto editor = open("huge.csv", file);
    // Shown at a real size so that the grid is laid out with the huge texts in it.
    editor->resize(800, 400);
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    const CsvTableModel* table = model(*editor);
    const QModelIndex index = table->index(0, 1);
    // Compared, not printed: a failure would quote millions of characters.
    EXPECT_TRUE(table->data(index, Qt::DisplayRole).toString() == kivo::boundedText(cell));
    // The display role gives the bounded text and the edit role the whole one. An editor filled
    // from the display role would write the cut text back.
    EXPECT_TRUE(table->data(index, Qt::EditRole).toString() == cell);
    EXPECT_TRUE(table->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString() ==
                kivo::boundedText(name));
    EXPECT_TRUE(table->headerData(1, Qt::Horizontal, Qt::EditRole).toString() == name);
    EXPECT_EQ(table->data(index, Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignLeft | Qt::AlignVCenter);
    ASSERT_EQ(editor->save(), "");
    EXPECT_TRUE(contentOf(path("huge.csv")) == file);
}

// A cell or a column name longer than a line edit holds by default is offered whole where it is
// edited, so that accepting it unchanged changes nothing.
TEST_F(CsvDocumentEditorTest, ALongTextIsEditedWhole) {
    // Well above the 32,767 characters a line edit takes by default, so an editor with that limit
    // in place would fail the size check below.
    const QString cell(100'000, u'c');
    const QString name(100'000, u'n');
    auto editor = open("long.csv", ("id," + name + "\n1," + cell + "\n").toUtf8());
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    QTableView* view = grid(*editor);
    const QModelIndex index = view->model()->index(0, 1);
    view->setCurrentIndex(index);
    view->edit(index);
    // The view opens its cell editors as children of the viewport, which is where the open one is
    // found.
    auto* line = view->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().size(), cell.size());
    QTest::keyClick(line, Qt::Key_Return);
    // Compared, not printed: a failure would quote 100,000 characters.
    EXPECT_TRUE(editor->document().cell(0, 1) == cell);

    RenamePrompt prompt(name);
    editor->renameColumn(1);
    EXPECT_EQ(prompt.offered.size(), name.size());
    EXPECT_TRUE(editor->document().header.at(1) == name);
    // Covers both edits: neither the accepted cell nor the accepted name counts as a change.
    EXPECT_FALSE(editor->isModified());
}

TEST_F(CsvDocumentEditorTest, TabSeparatedFileIsReadWithTabsWhateverItsFirstLineHolds) {
    // The first line holds two commas and one tab, so counting would choose the comma; the suffix
    // takes precedence.
    auto editor = open("data.tsv", "a,b,c\td\n1,2,3\t4\n");
    EXPECT_EQ(editor->document().header, QStringList({"a,b,c", "d"}));
    EXPECT_EQ(editor->document().rows, QList<QStringList>({{"1,2,3", "4"}}));
}

TEST_F(CsvDocumentEditorTest, EditsMarkTheEditorAndReachTheFile) {
    auto editor = open("people.csv", "id,name\n1,Ann\n");
    // The spies are made after loading, so they count the signals of the one edit and none from
    // `reload`.
    QSignalSpy status(editor.get(), &CsvDocumentEditor::statusTextChanged);
    QSignalSpy modified(editor.get(), &CsvDocumentEditor::modificationChanged);
    CsvTableModel* table = model(*editor);
    ASSERT_TRUE(table->setData(table->index(0, 1), "Anna", Qt::EditRole));
    EXPECT_TRUE(editor->isModified());
    EXPECT_EQ(modified.count(), 1);
    EXPECT_EQ(status.count(), 1);
    ASSERT_EQ(editor->save(), "");
    EXPECT_FALSE(editor->isModified());
    EXPECT_EQ(contentOf(path("people.csv")), "id,name\n1,Anna\n");
}

TEST_F(CsvDocumentEditorTest, AddRowGoesBelowTheCurrentCellOrAtTheEnd) {
    auto editor = open("t.csv", "a,b,c\n1,2,3\n4,5,6\n7,8,9\n");
    QTableView* view = grid(*editor);
    // Nothing is current in a grid just opened, so the row goes to the end and its first cell
    // becomes current.
    editor->addRow();
    EXPECT_EQ(editor->document().rows.size(), 4);
    EXPECT_EQ(editor->document().rows.back(), QStringList({"", "", ""}));
    EXPECT_EQ(view->currentIndex(), view->model()->index(3, 0));

    // With row 2 current, the new row goes in at 3 and the current cell moves down to it, staying
    // in column 1.
    view->setCurrentIndex(view->model()->index(2, 1));
    editor->addRow();
    EXPECT_EQ(editor->document().rows[3], QStringList({"", "", ""}));
    EXPECT_EQ(editor->document().rows[2], QStringList({"7", "8", "9"}));
    EXPECT_EQ(view->currentIndex(), view->model()->index(3, 1));
    EXPECT_EQ(view->findChild<QLineEdit*>(), nullptr); // no cell editor was opened
}

TEST_F(CsvDocumentEditorTest, DeleteRowsRemovesEverySelectedRowOnce) {
    struct Case {
        const char* name;
        QList<QPair<int, int>> cells;
        QStringList left; // first cells of the rows left
        int edits;
    };
    // One edit is counted for each unbroken run of rows. B2 and D2 share row 1, so with row 4 that
    // makes two runs, while rows 1 to 3 make one. The first case also depends on the order of
    // removal: once row 1 is gone, "r5" is at 3, and removing row 4 by its old number would take
    // "r6" instead.
    const Case cases[] = {
        {"B2, D2 and B5", {{1, 1}, {1, 3}, {4, 1}}, {"r1", "r3", "r4", "r6"}, 2},
        {"nothing selected", {}, {"r1", "r2", "r3", "r4", "r5", "r6"}, 0},
        {"neighbouring rows leave together", {{1, 0}, {2, 0}, {3, 2}}, {"r1", "r5", "r6"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto editor = open("t.csv", "A,B,C,D\nr1,1,1,1\nr2,2,2,2\nr3,3,3,3\nr4,4,4,4\nr5,5,5,5\n"
                                    "r6,6,6,6\n");
        // Made after loading and before the selection, so only what `deleteRows` reports is
        // counted.
        QSignalSpy edited(model(*editor), &CsvTableModel::edited);
        select(*editor, c.cells);
        editor->deleteRows();
        QStringList left;
        for (const QStringList& row : editor->document().rows)
            left.append(row.front());
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(edited.count(), c.edits);
        EXPECT_EQ(editor->isModified(), c.edits > 0);
    }
}

// The column is inserted before the prompt appears, so cancelling turns down the new name and not
// the column.
TEST_F(CsvDocumentEditorTest, AddColumnAsksForTheNameAndKeepsTheMadeUpOneOnCancel) {
    auto editor = open("t.csv", "a,b,c\n1,2,3\n");
    {
        // The block ends this prompt before the next one is set up, so two handlers never wait at
        // the same time.
        RenamePrompt prompt(std::nullopt);
        editor->addColumn();
        EXPECT_TRUE(prompt.shown);
        EXPECT_EQ(prompt.title, "Rename Column");
        EXPECT_EQ(prompt.label, "Column name:");
        // The offered name carries the new number of columns: three become four, and later four
        // become five.
        EXPECT_EQ(prompt.offered, "column4");
    }
    EXPECT_EQ(editor->document().header, QStringList({"a", "b", "c", "column4"}));
    EXPECT_EQ(editor->document().rows.front(), QStringList({"1", "2", "3", ""}));

    // With column 0 current the new column goes in at 1, right after it. Without a current cell,
    // as above, it goes to the end.
    grid(*editor)->setCurrentIndex(grid(*editor)->model()->index(0, 0));
    {
        RenamePrompt prompt(QString("  rate  "));
        editor->addColumn();
        EXPECT_EQ(prompt.offered, "column5");
    }
    // The blanks around the typed name are dropped.
    EXPECT_EQ(editor->document().header, QStringList({"a", "rate", "b", "c", "column4"}));
}

TEST_F(CsvDocumentEditorTest, RenamingToBlanksWarnsUntilTheNameIsBack) {
    auto editor = open("t.csv", "a,b,c\n1,2,3\n");
    EXPECT_EQ(shownWarnings(*editor), "");
    {
        // Blanks alone are trimmed to an empty name, which is accepted and warned about rather
        // than refused.
        RenamePrompt prompt(QString("   "));
        editor->renameColumn(1);
        EXPECT_EQ(prompt.offered, "b");
    }
    EXPECT_EQ(editor->document().header, QStringList({"a", "", "c"}));
    // Warnings count columns from 1, so index 1 is called column 2.
    EXPECT_EQ(shownWarnings(*editor), "Column 2 has no name.");
    {
        RenamePrompt prompt(QString("A"));
        editor->renameColumn(2);
    }
    // Names are compared without regard to case: "A" clashes with the "a" of the first column, and
    // the warning spells it as the later column does. Warnings are joined by two blanks.
    EXPECT_EQ(shownWarnings(*editor), "Column 2 has no name.  Column name \"A\" is duplicated.");
    {
        RenamePrompt prompt(QString("b"));
        editor->renameColumn(1);
    }
    {
        RenamePrompt prompt(QString("c"));
        editor->renameColumn(2);
    }
    EXPECT_EQ(shownWarnings(*editor), "");
}

// `text()` returns the string as it was set, whether or not the label treats it as markup, so the
// accessible name is compared as well.
TEST_F(CsvDocumentEditorTest, HeaderWarningsQuoteColumnNamesAsWritten) {
    auto editor = open("t.csv", "<b>X</b>,<b>X</b>\n1,2\n");
    const QString warning = QStringLiteral("Column name \"<b>X</b>\" is duplicated.");
    ASSERT_EQ(shownWarnings(*editor), warning);
    // The words the label presents, as Qt reads them out: markup would have been taken away.
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(headerWarnings(*editor));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(QAccessible::Name), warning);
}

TEST_F(CsvDocumentEditorTest, HeaderWarningsWrapWithinThePageAndNeverWidenIt) {
    // 112 characters with no blank among them, used twice so that the name is long and also
    // reported as a duplicate.
    const QByteArray longName = QByteArray("policy_holder_").repeated(8);
    auto editor = open("t.csv", ",,,face,FACE, face ," + longName + "," + longName +
                                    ",x\n1,2,3,4,5,6,7,8,9\n");
    const QStringList problems = model(*editor)->document().headerProblems();
    // The header yields exactly as many problems as the label names, so all are shown in full and
    // none goes into a count.
    ASSERT_EQ(problems.size(), CsvDocumentEditor::kShownWarnings);
    const QSize pageSize(600, 400);
    editor->resize(pageSize);
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    // A label that asked for the width of its longest line would push the window past 600 pixels.
    EXPECT_EQ(editor->size(), pageSize)
        << "the warnings would want " << editor->minimumSizeHint().width() << " pixels";

    QLabel* warnings = headerWarnings(*editor);
    EXPECT_EQ(kivo::studio::test::shownText(warnings), problems.join("  "));
    EXPECT_LE(warnings->width(), pageSize.width());
    // At least three lines high, so the full text found above is there because it wraps.
    EXPECT_GE(warnings->height(), 3 * warnings->fontMetrics().height()) << "wrapped, not cut";
    // The tool tip holds every warning, one a line, quoted as written.
    EXPECT_EQ(kivo::studio::test::shownToolTip(warnings->toolTip()), problems.join('\n'));
}

// A header of thousands of empty names is named in a few warnings and counted, so that the
// grid keeps most of the page; the tool tip is bounded the same way.
TEST_F(CsvDocumentEditorTest, ThousandsOfHeaderProblemsLeaveTheGridThePage) {
    // One count below a thousand and one above, so that the remainder is also tried where `%L1`
    // may group its digits.
    for (const int empty : {500, 2000}) {
        SCOPED_TRACE(empty);
        // Five names and then `empty` commas give that many nameless columns, starting at column
        // 6: for 500 they are columns 6 to 505. The data row below is shorter than the header,
        // which the reader accepts.
        const QByteArray header = "a,b,c,d,e" + QByteArray(empty, ',');
        auto editor = open("wide.csv", header + "\n1,2,3,4,5\n");
        const QSize pageSize(800, 600);
        editor->resize(pageSize);
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));

        QLabel* warnings = headerWarnings(*editor);
        QStringList named;
        for (int column = 6; column < 6 + CsvDocumentEditor::kShownWarnings; ++column)
            named.append(QStringLiteral("Column %1 has no name.").arg(column));
        EXPECT_EQ(
            warnings->text(),
            named.join("  ") +
                QStringLiteral("  … and %L1 more.").arg(empty - CsvDocumentEditor::kShownWarnings));
        EXPECT_LE(warnings->height(), 4 * warnings->fontMetrics().lineSpacing());
        EXPECT_GE(grid(*editor)->height(), pageSize.height() / 2);
        // The tool tip has its own limit, separate from the number of warnings in the label.
        EXPECT_LE(warnings->toolTip().count("has no name."), kivo::studio::kShownLines);
    }
}

// A file that is not UTF-8 text is shown read-only with a notice, and no edit or save touches
// a byte of it.
TEST_F(CsvDocumentEditorTest, AFileThatIsNotUtf8IsShownReadOnlyAndNeverWritten) {
    // The bytes FC and E9 are letters in Latin-1 and malformed as UTF-8 here. The literal is split
    // after the second one because a hexadecimal escape would take the following "e" as another
    // digit.
    const QByteArray latin1 = "policy_id,name,age\n1,M\xFCller,40\n2,Ren\xE9"
                              "e,35\n";
    auto editor = open("latin1.csv", latin1);
    const auto* notice = editor->findChild<QLabel*>("encodingBanner");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisibleTo(editor.get()));
    EXPECT_TRUE(notice->text().startsWith("This file is not valid UTF-8 text."));
    EXPECT_FALSE(editor->canSave());

    CsvTableModel* table = model(*editor);
    EXPECT_FALSE(table->flags(table->index(0, 1)).testFlag(Qt::ItemIsEditable));
    // The model itself has to refuse the write: the flags above only keep a view from opening a
    // cell editor.
    EXPECT_FALSE(table->setData(table->index(1, 1), "Renee", Qt::EditRole));
    // Set up to catch a prompt that should not come: if one opened it would be answered, and
    // `shown` would be true.
    RenamePrompt prompt(QString("surname"));
    editor->renameColumn(1);
    // The commands get a current cell and then a selected one, so that read-only is the reason
    // they do nothing and not the lack of a target.
    grid(*editor)->setCurrentIndex(table->index(0, 0));
    editor->addRow();
    select(*editor, {{0, 0}});
    editor->deleteRows();
    editor->deleteColumn();
    // Lets pending events run, so that a prompt opened late would still be noticed before `shown`
    // is checked.
    QApplication::processEvents();
    EXPECT_FALSE(prompt.shown);
    EXPECT_FALSE(editor->isModified());
    EXPECT_EQ(editor->statusText(), "2 rows × 3 columns · Comma · LF");
    // The refusal is returned as a sentence, in the same way as a failed read.
    EXPECT_EQ(editor->save(), "latin1.csv cannot be saved from Kivo Studio.");
    EXPECT_EQ(contentOf(path("latin1.csv")), latin1);

    // Once the file is UTF-8 text, a reload makes it editable again.
    writeRaw(path("latin1.csv"), "policy_id,name\n1,M\xC3\xBCller\n");
    ASSERT_EQ(editor->reload(), "");
    EXPECT_FALSE(notice->isVisibleTo(editor.get()));
    EXPECT_TRUE(editor->canSave());
    // The model fetched before the reload is used again, so `reload` has to refill the same object
    // and not replace it.
    EXPECT_TRUE(table->setData(table->index(0, 1), "Ann", Qt::EditRole));
}

TEST_F(CsvDocumentEditorTest, AcceptingTheCurrentNameChangesNothing) {
    auto editor = open("t.csv", "a,b\n1,2\n");
    RenamePrompt prompt(QString("b"));
    editor->renameColumn(1);
    EXPECT_TRUE(prompt.shown);
    // The prompt did open and was accepted; comparing the names is what keeps the editor
    // unmodified.
    EXPECT_FALSE(editor->isModified());
}

TEST_F(CsvDocumentEditorTest, CommandsWithoutACurrentCellOrColumnDoNothing) {
    auto editor = open("t.csv", "a,b\n1,2\n");
    RenamePrompt prompt(QString("never"));
    // The columns are 0 and 1, so 2 is just past the last, and -1 is the row or column number of
    // an invalid index.
    editor->renameColumn(2);
    editor->renameColumn(-1);
    editor->deleteColumn();
    QApplication::processEvents();
    EXPECT_FALSE(prompt.shown);
    EXPECT_EQ(editor->document().header, QStringList({"a", "b"}));
    EXPECT_FALSE(editor->isModified());

    // The same command now has a current cell, which shows that its absence was what stopped it
    // above.
    grid(*editor)->setCurrentIndex(grid(*editor)->model()->index(0, 0));
    editor->deleteColumn();
    EXPECT_EQ(editor->document().header, QStringList({"b"}));
}

TEST_F(CsvDocumentEditorTest, FailuresAreSentences) {
    auto editor =
        std::make_unique<CsvDocumentEditor>(path("missing.csv"), ObjectKind::DataFile, nullptr);
    // Construction for a missing file succeeds; the failure appears when the file is read.
    EXPECT_EQ(editor->reload(), "File not found: " + path("missing.csv"));

    writeRaw(path("broken.csv"), "a,b\n1,\"open\n");
    editor = std::make_unique<CsvDocumentEditor>(path("broken.csv"), ObjectKind::DataFile, nullptr);
    EXPECT_EQ(editor->reload(), "Cannot read broken.csv. Line 2: quoted field is never closed.");

    // A failed reload keeps what the editor showed.
    auto shown = open("kept.csv", "a\n1\n");
    writeRaw(path("kept.csv"), "a\n\"x\"y\n");
    EXPECT_EQ(shown->reload(), "Cannot read kept.csv. Line 2: characters after a closing quote.");
    // The new content must be parsed in full before it replaces the old, or the failed read would
    // leave the grid empty or half filled.
    EXPECT_EQ(shown->document().rows, QList<QStringList>({{"1"}}));
}

TEST_F(CsvDocumentEditorTest, FileAboveTheLimitIsRefusedUnread) {
    QFile file(path("big.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Resizing gives the file its length without the test having to build that much data. One byte
    // over the limit is enough to be refused, and the size in the message still rounds to 100.0
    // MB.
    ASSERT_TRUE(file.resize(CsvDocumentEditor::kFileLimit + 1));
    file.close();
    CsvDocumentEditor editor(path("big.csv"), ObjectKind::DataFile, nullptr);
    EXPECT_EQ(editor.reload(), path("big.csv") +
                                   " is 100.0 MB, above the 100 MB limit for in-memory files. "
                                   "Convert large data to Parquet.");
}

TEST_F(CsvDocumentEditorTest, GridSetUp) {
    auto editor = open("t.csv", "a,b\n1,2\n");
    QTableView* view = grid(*editor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->model(), model(*editor));
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(view->alternatingRowColors());
    EXPECT_EQ(view->toolTip(), "Double-click a column header to rename it.");
    QStringList actions;
    // Actions without a text, such as separators, are skipped. Only two names are looked for, so
    // adding further actions does not break the test.
    for (QAction* action : editor->findChildren<QAction*>())
        if (!action->text().isEmpty())
            actions.append(action->text());
    EXPECT_TRUE(actions.contains("Add Row"));
    EXPECT_TRUE(actions.contains("Rename Column…"));
}

} // namespace
