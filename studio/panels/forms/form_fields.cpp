/*
 * Builds preconfigured widgets for the object forms and reads their stored JSON keys with a type
 * check. Values usually travel from a stored reader into a box builder when a form is built, and
 * come back through chosenKey or cellText when it is written. The functions keep no state of their
 * own, and the widgets they create belong to the parent passed in.
 */
#include "studio/panels/forms/form_fields.h"

#include "studio/plain_text.h"
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace kivo::studio {

QDoubleSpinBox* percentSpinBox(QWidget* parent, int decimals, double fraction, double minimum,
                               double maximum) {
    auto* box = new QDoubleSpinBox(parent);
    // Decimals and range come before the value, because the box rounds and clamps whatever it is
    // given. With 2 decimals, 0.12347 shows as 12.35; under the default maximum of 99.99 a
    // fraction of 1.5 would be cut short of 150.
    box->setDecimals(decimals);
    box->setRange(minimum, maximum);
    box->setSuffix(QStringLiteral(" %"));
    box->setValue(fraction * 100.0);
    return box;
}

QString cellText(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text().trimmed() : QString();
}

QComboBox* keyedComboBox(QWidget* parent, const QList<KeyedItem>& items, const QString& stored) {
    auto* box = new QComboBox(parent);
    fitComboToColumn(box);
    for (const KeyedItem& item : items)
        box->addItem(item.text, item.key);
    // findData gives -1 for an unknown key, which max turns into 0, the first item.
    box->setCurrentIndex(std::max(
        0, box->findData(stored, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive)));
    return box;
}

QString chosenKey(const QComboBox* box) {
    return box->currentData().toString();
}

QComboBox* editableComboBox(QWidget* parent, const QStringList& items, const QString& text) {
    auto* box = new QComboBox(parent);
    fitComboToColumn(box);
    box->setEditable(true);
    box->addItems(items);
    // The box must be editable by now: a non-editable one ignores a text that matches none of its
    // items.
    box->setCurrentText(text);
    return box;
}

void fitComboToColumn(QComboBox* box) {
    // A combo box is only as wide as its longest item, a few pixels for an empty list, and a
    // form's fields grow only when they ask to.
    box->setMinimumContentsLength(kComboMinimumCharacters);
    box->setSizePolicy(QSizePolicy::Expanding, box->sizePolicy().verticalPolicy());
}

QString failureSpan(const QString& message) {
    return QStringLiteral("<span style='color:#c62828'>%1</span>").arg(htmlQuoted(message));
}

QFormLayout* formLayout(QWidget* page) {
    auto* form = new QFormLayout(page);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    return form;
}

void setClampedValue(QSpinBox* box, double value) {
    // The clamp is done in double, since casting a double beyond int's range is undefined. In a
    // box of 0 to 50, 1e12 becomes 50, and 7.9 is cut to 7.
    box->setValue(
        static_cast<int>(std::clamp(value, double(box->minimum()), double(box->maximum()))));
}

bool storedBool(const QJsonObject& object, const QString& key, bool fallback) {
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

double storedNumber(const QJsonObject& object, const QString& key, double fallback) {
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : fallback;
}

double storedWholeNumber(const QJsonObject& object, const QString& key, double fallback) {
    const double number = storedNumber(object, key, fallback);
    // Truncation leaves only whole numbers unchanged: 3.0 is returned as it is, 2.5 yields the
    // fallback.
    return std::trunc(number) == number ? number : fallback;
}

QString storedString(const QJsonObject& object, const QString& key, const QString& fallback) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

QJsonObject storedObject(const QJsonObject& object, const QString& key) {
    return object.value(key).toObject();
}

} // namespace kivo::studio
