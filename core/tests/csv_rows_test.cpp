/*
 * Checks CsvRows against QList<QStringList>, the plain structure it has to behave like. The first
 * test makes the same 20000 random edits on both and compares them in full at intervals through
 * expectRows(); the second checks reading, iteration, copying and equality on a small table.
 */
#include "core/csv_rows.h"
#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace kivo;

namespace {

using Rows = QList<QStringList>;

// Every row of `rows` as the list it stands for, read both as whole rows and cell by cell.
void expectRows(const CsvRows& rows, const Rows& expected) {
    ASSERT_EQ(rows.size(), expected.size());
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(Rows(rows), expected);
    for (qsizetype row = 0; row < rows.size(); ++row) {
        ASSERT_EQ(rows.width(row), expected[row].size()) << "row " << row;
        // Goes one column past the end of the row, where QList's value() gives an empty string and
        // cell() must do the same.
        for (qsizetype column = 0; column <= expected[row].size(); ++column) {
            EXPECT_EQ(rows.cell(row, column).toString(), expected[row].value(column))
                << "row " << row << " column " << column;
        }
    }
}

} // namespace

// Random edits, many to the same rows so that the space they leave is reclaimed on the way,
// against the same edits on a plain list of lists.
TEST(CsvRows, EditsActAsOnAListOfLists) {
    // The fixed seed makes a failure repeat with the same edits.
    std::mt19937 random(24);
    const QString texts[] = {"", "a", "bc", "\"q\"", "long text of a cell with, commas", "é"};
    const auto text = [&] { return texts[random() % std::size(texts)]; };
    const auto list = [&](qsizetype width) {
        QStringList cells;
        for (qsizetype k = 0; k < width; ++k)
            cells.append(text());
        return cells;
    };
    Rows expected;
    for (int row = 0; row < 50; ++row)
        expected.append(list(random() % 5));
    CsvRows rows = expected;
    for (int step = 0; step < 20000; ++step) {
        // With no rows left, the row is 0 and the switch is held to case 0, so an insert comes
        // first and the other cases can index freely.
        const qsizetype row = expected.isEmpty() ? 0 : qsizetype(random() % expected.size());
        switch (expected.isEmpty() ? 0 : random() % 8) {
        case 0: {
            const QStringList cells = list(random() % 5);
            rows.insert(row, cells);
            expected.insert(row, cells);
            break;
        }
        case 1: {
            const qsizetype count = 1 + qsizetype(random() % 3);
            const qsizetype removed = std::min(count, expected.size() - row);
            rows.remove(row, removed);
            expected.remove(row, removed);
            break;
        }
        case 2: {
            const QStringList cells = list(random() % 5);
            rows[row] = cells;
            expected[row] = cells;
            break;
        }
        case 3:
        case 4:
        case 5: {
            const qsizetype column = qsizetype(random() % 6);
            // The step number makes this text unlike any written before, so an edit that is lost
            // or lands elsewhere shows up.
            const QString cell = text() + QString::number(step);
            rows[row][column] = cell;
            // Writing past a row's end must widen it: column 5 in a row of two cells gives six.
            // QList does not grow by itself, so the reference is filled first.
            while (expected[row].size() <= column)
                expected[row].append(QString());
            expected[row][column] = cell;
            break;
        }
        case 6: {
            const qsizetype column = qsizetype(random() % 6);
            rows.insertColumn(column);
            for (QStringList& cells : expected)
                cells.insert(std::min(column, cells.size()), QString());
            break;
        }
        default: {
            const qsizetype column = qsizetype(random() % 6);
            rows.removeColumn(column);
            for (QStringList& cells : expected)
                if (cells.size() > column)
                    cells.removeAt(column);
        }
        }
        if (step % 1000 == 0 || expected.size() > 80) {
            expectRows(rows, expected);
            // Cutting the table back keeps it small, so the random edits keep hitting the same
            // rows.
            if (expected.size() > 80) {
                rows.remove(0, 40);
                expected.remove(0, 40);
            }
        }
    }
    expectRows(rows, expected);
    // Rows already wider than four cells must keep their width.
    rows.padTo(4);
    for (QStringList& cells : expected)
        while (cells.size() < 4)
            cells.append(QString());
    expectRows(rows, expected);
}

TEST(CsvRows, ReadsLikeAListOfLists) {
    CsvRows rows = Rows{{"a", "b"}, {}, {"c"}};
    EXPECT_EQ(rows.front(), QStringList({"a", "b"}));
    EXPECT_EQ(rows.back(), QStringList({"c"}));
    EXPECT_EQ(QString(rows[0][1]), QStringLiteral("b"));
    QStringList joined;
    for (const QStringList& cells : rows)
        joined.append(cells.join(u'+'));
    EXPECT_EQ(joined, QStringList({"a+b", "", "c"}));
    const CsvRows copy = rows;
    rows[2][0] = QStringLiteral("changed");
    EXPECT_EQ(copy, Rows({{"a", "b"}, {}, {"c"}}));
    EXPECT_FALSE(copy == rows);
    EXPECT_FALSE(copy == Rows({{"a", "b"}, {}, {"c"}, {}}));
    // A row without cells and a row with one empty cell are different, although both join to an
    // empty text.
    EXPECT_FALSE(copy == Rows({{"a", "b"}, {""}, {"c"}}));
}
