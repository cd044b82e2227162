#pragma once

#include <QJsonArray>
#include <QString>

class QTableWidget;

// The rows of a scenario's mortality stresses and market shocks: the stored arrays shown as
// table rows, and the rows read back into the arrays that are written.
namespace kivo::studio {

// One row per stress: the type, then the cells its type uses.
void showStresses(QTableWidget* table, const QJsonArray& stresses);
// The stresses of the rows in order, or the message naming the first row that cannot be one.
QString readStresses(const QTableWidget* table, QJsonArray& stresses);

// One row per shock: the projection year and the equity shock in per cent.
void showShocks(QTableWidget* table, const QJsonArray& shocks);
// The shocks of the rows in order, or the message naming the first row that cannot be one.
QString readShocks(const QTableWidget* table, QJsonArray& shocks);

} // namespace kivo::studio
