/*
 * Converts between numbers and table cell text, independently of the desktop's locale. An item
 * made from a number remembers the exact value and the text shown for it, so reading back an
 * unedited cell loses no digits to rounding.
 */
#include "studio/panels/forms/cell_numbers.h"

#include "studio/panels/forms/form_fields.h"

#include <QJsonValue>
#include <QLocale>
#include <QTableWidget>

#include <cmath>

namespace kivo::studio {

namespace {

constexpr int kStoredRole = Qt::UserRole;
constexpr int kShownRole = Qt::UserRole + 1;

QLocale cellLocale() {
    QLocale locale = QLocale::c();
    // "1,234" is refused instead of being read as 1234.
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

} // namespace

std::optional<double> cellNumber(const QString& text) {
    bool ok = false;
    const double value = cellLocale().toDouble(text.trimmed(), &ok);
    // Text such as "inf" or "nan" can parse, so the finite check is needed too.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> cellWholeNumber(const QString& text) {
    bool ok = false;
    const int value = cellLocale().toInt(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString numberCellText(double value) {
    return cellLocale().toString(value, 'g', 6);
}

QTableWidgetItem* numberItem(double stored, double scale) {
    auto* item = new QTableWidgetItem(numberCellText(stored * scale));
    item->setData(kStoredRole, stored);
    item->setData(kShownRole, item->text());
    return item;
}

QTableWidgetItem* storedNumberItem(const QJsonValue& stored, double scale) {
    // Anything but a number gives an empty cell without remembered data.
    return stored.isDouble() ? numberItem(stored.toDouble(), scale) : new QTableWidgetItem;
}

std::optional<double> cellStoredNumber(const QTableWidget* table, int row, int column,
                                       double scale) {
    const QTableWidgetItem* item = table->item(row, column);
    // With scale 100, a stored 0.0123456789 shows "1.23457"; untouched it returns exactly, while
    // parsing the text would give 0.0123457.
    if (item && item->data(kStoredRole).isValid() &&
        item->text() == item->data(kShownRole).toString())
        return item->data(kStoredRole).toDouble();
    const std::optional<double> shown = cellNumber(cellText(table, row, column));
    if (!shown)
        return std::nullopt;
    // The scale must be the one the item was made with, and not zero.
    return *shown / scale;
}

} // namespace kivo::studio
