#pragma once

#include <QList>
#include <QStringList>

class QTableWidget;
class QTableWidgetItem;

namespace kivo::studio {

// Appends one row of read-only display cells to a table: the cells before `firstNumber` are
// texts, aligned left, the others numbers, aligned right; all are vertically centred. Returns
// the new items, left to right.
QList<QTableWidgetItem*> appendTableRow(QTableWidget& table, const QStringList& cells,
                                        int firstNumber);

} // namespace kivo::studio
