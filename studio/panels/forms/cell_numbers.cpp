#include "studio/panels/forms/cell_numbers.h"

#include <QLocale>

#include <cmath>

namespace kivo::studio {

namespace {

QLocale cellLocale() {
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

} // namespace

std::optional<double> cellNumber(const QString& text) {
    bool ok = false;
    const double value = cellLocale().toDouble(text.trimmed(), &ok);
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

} // namespace kivo::studio
