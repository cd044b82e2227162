/*
 * Appends rows to a table widget, either a row of aligned cells or a closing row whose single cell
 * spans the whole width.
 */
#include "studio/editors/table_rows.h"

#include "studio/secondary_text.h"

#include <QTableWidget>

namespace kivo::studio {

QList<QTableWidgetItem*> appendTableRow(QTableWidget& table, const QStringList& cells,
                                        int firstNumber) {
    const int row = table.rowCount();
    table.insertRow(row);
    QList<QTableWidgetItem*> items;
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        // With `firstNumber` 1, column 0 is aligned left and columns 1 and up right; 0 aligns the
        // whole row right.
        item->setTextAlignment((column < firstNumber ? Qt::AlignLeft : Qt::AlignRight) |
                               Qt::AlignVCenter);
        // The table owns the item from here on, so the returned pointers last only as long as
        // their row.
        table.setItem(row, column, item);
        items.append(item);
    }
    return items;
}

void appendLeftOutRow(QTableWidget& table, const QString& text) {
    const int row = table.rowCount();
    table.insertRow(row);
    auto* item = new QTableWidgetItem(text);
    item->setForeground(secondaryTextColor(table.palette()));
    table.setItem(row, 0, item);
    table.setSpan(row, 0, 1, table.columnCount());
}

} // namespace kivo::studio
