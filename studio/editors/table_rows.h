#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QTableWidget;
class QTableWidgetItem;

namespace kivo::studio {

// Appends one row of read-only display cells to a table: the cells before `firstNumber` are
// texts, aligned left, the others numbers, aligned right; all are vertically centred. Returns
// the new items, left to right.
QList<QTableWidgetItem*> appendTableRow(QTableWidget& table, const QStringList& cells,
                                        int firstNumber);

// Appends the row that ends a table whose list was cut: one cell across every column that says
// how much was left out, in the secondary text colour.
void appendLeftOutRow(QTableWidget& table, const QString& text);

} // namespace kivo::studio
