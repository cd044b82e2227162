#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QSpinBox;
class QTableWidget;
class QWidget;

// What the object forms share besides their dialog: the percent box, the cell text, the combo
// boxes of fixed and of free choices, and the reading of a stored key with its default.
namespace kivo::studio {

// A box showing `fraction` × 100 with the suffix " %", clamped to minimum … maximum per cent;
// a form stores its value divided by 100.
QDoubleSpinBox* percentSpinBox(QWidget* parent, int decimals, double fraction, double minimum,
                               double maximum);
// The cell's text without white space at either end; empty when the cell has no item.
QString cellText(const QTableWidget* table, int row, int column);

// One item of a fixed choice: the text shown and the key stored.
struct KeyedItem {
    QString text;
    QString key;
};
// A non-editable combo box showing the item whose key equals `stored` exactly, case included,
// and the first item when none does.
QComboBox* keyedComboBox(QWidget* parent, const QList<KeyedItem>& items, const QString& stored);
// The key of the chosen item.
QString chosenKey(const QComboBox* box);
// An editable combo box offering `items` and showing `text` whether or not it is among them.
QComboBox* editableComboBox(QWidget* parent, const QStringList& items, const QString& text);
// What every combo box of a form is given, the two above included: room for at least
// kComboMinimumCharacters characters however short its list, and the whole width of its column.
inline constexpr int kComboMinimumCharacters = 16;
void fitComboToColumn(QComboBox* box);

// The message, HTML-escaped, in the forms' red, for a rich-text label.
QString failureSpan(const QString& message);
// A page's form layout: labels aligned to the right, expanding fields taking the spare width.
QFormLayout* formLayout(QWidget* page);
// Sets the value clamped to the box's range, also where it lies beyond the range of int.
void setClampedValue(QSpinBox* box, double value);

// A stored key read with its default when it is missing or of another type.
bool storedBool(const QJsonObject& object, const QString& key, bool fallback);
double storedNumber(const QJsonObject& object, const QString& key, double fallback);
// The default also when the number is not whole.
double storedWholeNumber(const QJsonObject& object, const QString& key, double fallback);
QString storedString(const QJsonObject& object, const QString& key,
                     const QString& fallback = QString());
// An empty object when the key is missing or holds no object.
QJsonObject storedObject(const QJsonObject& object, const QString& key);

} // namespace kivo::studio
