#pragma once

#include <QString>

#include <optional>

class QJsonValue;
class QTableWidget;
class QTableWidgetItem;

// Numbers in the forms' table cells. They are read and shown in the C locale (a '.' decimal
// point, no group separators) whatever the user's locale, so a definition written on one
// machine reads the same on another. A text that is not a number is never read as 0: the forms
// refuse it and name the cell.
namespace kivo::studio {

// The finite number the trimmed text spells; nothing for any other text, the empty one included.
std::optional<double> cellNumber(const QString& text);
// The base-10 whole number the trimmed text spells when it fits in 32 bits; nothing otherwise.
std::optional<int> cellWholeNumber(const QString& text);
// The number in the general format with up to 6 significant digits.
QString numberCellText(double value);

// A cell showing `stored` × `scale` as numberCellText does. The exact stored number rides along,
// so a cell the user leaves as it is writes back what was stored rather than its rounded text.
QTableWidgetItem* numberItem(double stored, double scale = 1.0);
// The cell of a stored value: numberItem of it when it is a JSON number; otherwise an empty
// cell, so that a missing or mistyped value is never shown, or written back, as a number.
QTableWidgetItem* storedNumberItem(const QJsonValue& stored, double scale = 1.0);
// The number a cell stands for in stored units (its text divided by `scale`): the exact stored
// number while the cell still shows the text it was filled with; nothing when the text is not a
// number.
std::optional<double> cellStoredNumber(const QTableWidget* table, int row, int column,
                                       double scale = 1.0);

} // namespace kivo::studio
