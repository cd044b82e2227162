/*
 * Exercises CsvTableModel without a view, by editing it through the standard Qt item model calls
 * and comparing the document, the sizes and the emitted signals with expected values. The table
 * test starts a fresh model per case from one small document, attaches a SignalLog and then
 * applies one edit, so the log holds what that edit alone caused. Refused edits have to leave both
 * the document and the log untouched. The remaining tests cover the empty model, the reset on
 * setDocument and what data, headerData and flags answer for each role.
 */
#include "studio/editors/tables/csv_table_model.h"
#include "studio/testing/isolated_settings.h"

#include "core/tests/support/text_printers.h"

#include <QFont>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using kivo::CsvDocument;
using kivo::studio::CsvTableModel;

namespace {

// Builds a new document on each call, so a case can't spoil the next one. Cell (1, 2) holds "6"
// and row 3 holds letters, which the expected tables below count on.
CsvDocument threeByFour() {
    CsvDocument document;
    document.header = {"a", "b", "c"};
    document.rows = {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}, {"x", "y", "z"}};
    return document;
}

// Every signal a view or an editor listens to, in the order the model sent them.
class SignalLog {
public:
    // The slots capture this while the connections belong to the model, so they end with the model
    // and not with the log. Nothing may change the model once its log is gone, and a log must not
    // be moved or copied while in use.
    explicit SignalLog(CsvTableModel& model) {
        const auto record = [this](const char* name) {
            // The inner lambda takes no arguments, which Qt allows for a signal that has some, so
            // one recorder fits signals of different signatures.
            return [this, name] { entries.append(QString::fromLatin1(name)); };
        };
        QObject::connect(&model, &CsvTableModel::dataChanged, &model, record("dataChanged"));
        QObject::connect(&model, &CsvTableModel::headerDataChanged, &model,
                         record("headerDataChanged"));
        QObject::connect(&model, &CsvTableModel::rowsInserted, &model, record("rowsInserted"));
        QObject::connect(&model, &CsvTableModel::rowsRemoved, &model, record("rowsRemoved"));
        QObject::connect(&model, &CsvTableModel::columnsInserted, &model,
                         record("columnsInserted"));
        QObject::connect(&model, &CsvTableModel::columnsRemoved, &model, record("columnsRemoved"));
        QObject::connect(&model, &CsvTableModel::modelReset, &model, record("modelReset"));
        QObject::connect(&model, &CsvTableModel::edited, &model, record("edited"));
    }
    QStringList entries;
};

class CsvTableModelTest : public kivo::studio::test::StudioTest {};

TEST_F(CsvTableModelTest, EditsChangeTheDocumentAndAnnounceThemselves) {
    // One edit on a new threeByFour model, with the state it must leave behind.
    struct Case {
        const char* name;
        // Positions are checked against four rows and three columns. Inserting at 4 appends, as 4
        // equals the row count, while 5 is refused. Removing three rows from row 2 would need rows
        // 2 to 4, so the whole call is refused rather than cut down to the two rows that exist.
        std::function<bool(CsvTableModel&)> edit;
        // What the model call itself returns. A cell set to its own text gives false, yet a column
        // renamed to its own name gives true and still counts as an edit.
        bool result;
        // Inserted columns are named by the growing column count, not by their position: two
        // columns put at index 1 of three become "column4" and "column5".
        QStringList header;
        // Inserted rows carry one empty string per header column, and an inserted column adds an
        // empty string to every row, so the rows stay as wide as the header.
        QList<QStringList> rows;
        // The order matters: the signal for the changed cells, rows or columns comes first and
        // edited follows, so a listener of edited finds the model already updated. A refused edit
        // sends neither.
        QStringList signalsSent;
    };
    const QList<QStringList> unchanged = threeByFour().rows;
    const QStringList abc{"a", "b", "c"};
    const Case cases[] = {
        {"set a cell",
         [](CsvTableModel& m) { return m.setData(m.index(1, 2), "60", Qt::EditRole); },
         true,
         abc,
         {{"1", "2", "3"}, {"4", "5", "60"}, {"7", "8", "9"}, {"x", "y", "z"}},
         {"dataChanged", "edited"}},
        {"set a cell to its own text",
         [](CsvTableModel& m) { return m.setData(m.index(1, 2), "6", Qt::EditRole); },
         false,
         abc,
         unchanged,
         {}},
        {"set a cell with the display role",
         [](CsvTableModel& m) { return m.setData(m.index(1, 2), "60", Qt::DisplayRole); },
         false,
         abc,
         unchanged,
         {}},
        {"set a number into a cell",
         [](CsvTableModel& m) { return m.setData(m.index(0, 0), 2.5, Qt::EditRole); },
         true,
         abc,
         {{"2.5", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}, {"x", "y", "z"}},
         {"dataChanged", "edited"}},
        {"rename a column",
         [](CsvTableModel& m) { return m.setHeaderData(1, Qt::Horizontal, "B", Qt::EditRole); },
         true,
         {"a", "B", "c"},
         unchanged,
         {"headerDataChanged", "edited"}},
        {"rename a column to its own name",
         [](CsvTableModel& m) { return m.setHeaderData(1, Qt::Horizontal, "b", Qt::EditRole); },
         true,
         abc,
         unchanged,
         {"headerDataChanged", "edited"}},
        {"rename a row",
         [](CsvTableModel& m) { return m.setHeaderData(1, Qt::Vertical, "B", Qt::EditRole); },
         false,
         abc,
         unchanged,
         {}},
        {"rename past the last column",
         [](CsvTableModel& m) { return m.setHeaderData(3, Qt::Horizontal, "d", Qt::EditRole); },
         false,
         abc,
         unchanged,
         {}},
        {"append a row",
         [](CsvTableModel& m) { return m.insertRows(4, 1); },
         true,
         abc,
         {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}, {"x", "y", "z"}, {"", "", ""}},
         {"rowsInserted", "edited"}},
        {"insert two rows at the top",
         [](CsvTableModel& m) { return m.insertRows(0, 2); },
         true,
         abc,
         {{"", "", ""},
          {"", "", ""},
          {"1", "2", "3"},
          {"4", "5", "6"},
          {"7", "8", "9"},
          {"x", "y", "z"}},
         {"rowsInserted", "edited"}},
        {"insert a row past the end",
         [](CsvTableModel& m) { return m.insertRows(5, 1); },
         false,
         abc,
         unchanged,
         {}},
        {"insert no row",
         [](CsvTableModel& m) { return m.insertRows(0, 0); },
         false,
         abc,
         unchanged,
         {}},
        {"insert a row under a cell",
         [](CsvTableModel& m) { return m.insertRows(0, 1, m.index(0, 0)); },
         false,
         abc,
         unchanged,
         {}},
        {"remove two rows",
         [](CsvTableModel& m) { return m.removeRows(1, 2); },
         true,
         abc,
         {{"1", "2", "3"}, {"x", "y", "z"}},
         {"rowsRemoved", "edited"}},
        {"remove rows past the end",
         [](CsvTableModel& m) { return m.removeRows(2, 3); },
         false,
         abc,
         unchanged,
         {}},
        {"remove rows before the start",
         [](CsvTableModel& m) { return m.removeRows(-1, 1); },
         false,
         abc,
         unchanged,
         {}},
        {"insert two columns",
         [](CsvTableModel& m) { return m.insertColumns(1, 2); },
         true,
         {"a", "column4", "column5", "b", "c"},
         {{"1", "", "", "2", "3"},
          {"4", "", "", "5", "6"},
          {"7", "", "", "8", "9"},
          {"x", "", "", "y", "z"}},
         {"columnsInserted", "edited"}},
        {"insert a column past the end",
         [](CsvTableModel& m) { return m.insertColumns(4, 1); },
         false,
         abc,
         unchanged,
         {}},
        {"remove the last two columns",
         [](CsvTableModel& m) { return m.removeColumns(1, 2); },
         true,
         {"a"},
         {{"1"}, {"4"}, {"7"}, {"x"}},
         {"columnsRemoved", "edited"}},
        {"remove columns past the end",
         [](CsvTableModel& m) { return m.removeColumns(2, 2); },
         false,
         abc,
         unchanged,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CsvTableModel model(nullptr);
        model.setDocument(threeByFour());
        // Attached after setDocument, otherwise each log would begin with modelReset.
        SignalLog log(model);
        EXPECT_EQ(c.edit(model), c.result);
        EXPECT_EQ(model.document().header, c.header);
        EXPECT_EQ(model.document().rows, c.rows);
        EXPECT_EQ(log.entries, c.signalsSent);
        // The header is not counted as a row, so the row count equals the number of data rows.
        EXPECT_EQ(model.rowCount(), c.rows.size());
        EXPECT_EQ(model.columnCount(), c.header.size());
    }
}

// The format settings are covered only through the comparison with a default CsvDocument; no field
// is looked at by itself.
TEST_F(CsvTableModelTest, NewModelHoldsAnEmptyCommaDocument) {
    CsvTableModel model(nullptr);
    EXPECT_EQ(model.document(), CsvDocument());
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
}

// Here the log is attached before setDocument, because the reset is what is being tested. An
// edited entry would make a freshly loaded document look like one the user has changed.
TEST_F(CsvTableModelTest, SettingADocumentResetsWithoutAnEdit) {
    CsvTableModel model(nullptr);
    SignalLog log(model);
    CsvDocument document = threeByFour();
    document.delimiter = u';';
    document.crlf = true;
    document.hadBom = true;
    model.setDocument(document);
    EXPECT_EQ(log.entries, QStringList{"modelReset"});
    EXPECT_EQ(model.document(), document);
}

// A decimal point, an exponent, a sign and a leading blank still read as a number. A decimal comma
// does not, nor does an empty cell.
TEST_F(CsvTableModelTest, CellsAreRightAlignedOnlyWhenTheyReadAsNumbers) {
    CsvDocument document;
    document.header = {"v"};
    const QStringList right{"12.50", "1e3", "-4", " 7"};
    const QStringList left{"12,50", "abc", ""};
    // Rows 0 to 3 take the right-aligned texts and rows 4 to 6 the others. The loop below finds
    // the expected side by text, so no text may stand in both lists.
    for (const QString& text : right + left)
        document.rows.append({text});
    CsvTableModel model(nullptr);
    model.setDocument(document);
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString text = document.rows[row].front();
        const auto alignment =
            model.data(model.index(row, 0), Qt::TextAlignmentRole).value<Qt::Alignment>();
        const Qt::Alignment expected =
            (right.contains(text) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        EXPECT_EQ(alignment, expected) << text.toStdString();
    }
}

TEST_F(CsvTableModelTest, CellsAndHeaders) {
    CsvDocument document = threeByFour();
    document.rows[1] = {"short"}; // a row narrower than the header shows empty cells
    CsvTableModel model(nullptr);
    model.setDocument(document);

    EXPECT_EQ(model.data(model.index(1, 0), Qt::DisplayRole).toString(), "short");
    EXPECT_EQ(model.data(model.index(1, 2), Qt::EditRole).toString(), "");
    // An invalid QVariant also turns into "", so the line above can't tell a missing cell from an
    // empty one; this check does.
    EXPECT_TRUE(model.data(model.index(1, 2), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::DisplayRole).isValid());

    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "c");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::EditRole).toString(), "c");
    EXPECT_FALSE(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().weight(), 700);
    // The bold font doesn't depend on the section: 7 is past the last column and still gets it,
    // whereas the text for section 3 is already invalid.
    EXPECT_EQ(model.headerData(7, Qt::Horizontal, Qt::FontRole).value<QFont>().weight(), 700);
    // Row labels count from 1, so section 0 shows 1.
    for (int section = 0; section < 3; ++section)
        EXPECT_EQ(model.headerData(section, Qt::Vertical, Qt::DisplayRole), QVariant(section + 1));
    // Row labels exist for display alone, which fits setHeaderData refusing to rename a row.
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::EditRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::FontRole).isValid());

    EXPECT_EQ(model.flags(model.index(0, 0)),
              Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
    // A cell has no children. Views ask with a cell as parent too, and answering with the table's
    // size would make it look like a tree.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.columnCount(model.index(0, 0)), 0);
}

} // namespace
