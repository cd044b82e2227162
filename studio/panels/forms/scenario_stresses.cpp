/*
 * Converts a scenario's mortality stresses and market shocks between JSON arrays and table rows,
 * in both directions. For stresses, the type in the first column decides what the other cells
 * mean, so showStresses and readStress must agree on columns and keys for each type. Reading stops
 * at the first row that cannot be used and returns its message; an empty text means the whole
 * array was read. Shocks have a fixed two-column layout and are scaled between percent and
 * fraction, while stress numbers are stored as typed.
 */
#include "studio/panels/forms/scenario_stresses.h"

#include "studio/panels/forms/cell_numbers.h"
#include "studio/panels/forms/form_fields.h"
#include "studio/panels/forms/object_form_dialog.h"

#include <QJsonObject>
#include <QStringList>
#include <QTableWidget>

#include <algorithm>
#include <limits>
#include <optional>

namespace kivo::studio {

namespace {

// These texts are both the stored "type" values and what the user types in the first column. The
// comparison is exact, so "Level" is not accepted for "level".
const QString kLevel = QStringLiteral("level");
const QString kAgeBand = QStringLiteral("ageBand");
const QString kCatastrophe = QStringLiteral("catastrophe");
const QString kImprovement = QStringLiteral("improvement");

// The last three columns change meaning with the type: FromColumn holds an age for ageBand, a list
// of years for catastrophe and a single year for improvement.
enum Column { TypeColumn, ValueColumn, FromColumn, ToColumn };

// The table takes ownership of the items. A list shorter than the table's columns leaves the
// remaining cells of the row as they were.
void setRow(QTableWidget* table, int row, const QList<QTableWidgetItem*>& cells) {
    for (int column = 0; column < cells.size(); ++column)
        table->setItem(row, column, cells.at(column));
}

QTableWidgetItem* textItem(const QString& text) {
    return new QTableWidgetItem(text);
}

// The texts are marked in the forms' translation context, where tr looks them up.
QString rowMessage(const char* text, int row) {
    // Row 0 is reported as number 1. The text is looked up at run time, so callers mark their
    // literals with QT_TRANSLATE_NOOP for the translation tools to find them.
    return ObjectFormDialog::tr(text).arg(row + 1);
}

// Reads the cells of one stress row into its object; after the first cell that cannot be read,
// the rest are skipped and the message naming the stress and the cell is kept.
class StressReader {
public:
    StressReader(const QTableWidget* table, int row) : table_(table), row_(row) {}

    void number(int column, const QString& key, const char* notANumber) {
        // An earlier error turns this call into a no-op, which lets readStress list its cells
        // without testing after each one and still report the leftmost failure.
        if (!error_.isEmpty())
            return;
        if (const std::optional<double> value = cellStoredNumber(table_, row_, column))
            stress_.insert(key, *value);
        else
            error_ = rowMessage(notANumber, row_);
    }
    // A whole number below `minimum` is stored as `minimum`.
    void whole(int column, const QString& key, const char* notWhole,
               int minimum = std::numeric_limits<int>::min()) {
        if (!error_.isEmpty())
            return;
        // With a minimum of 1, a typed 0 is stored as 1 without an error. The default minimum is
        // the lowest int, so ages pass through unchanged.
        if (const std::optional<int> value = cellWholeNumber(cellText(table_, row_, column)))
            stress_.insert(key, std::max(minimum, *value));
        else
            error_ = rowMessage(notWhole, row_);
    }
    // Whole numbers separated by ',', blank parts left out; at least one.
    void years(int column, const QString& key) {
        if (!error_.isEmpty())
            return;
        QJsonArray years;
        // The split keeps empty parts, so "1,,2" and "1, 2," both give [1, 2], while "1,x" is
        // refused as a whole.
        for (const QString& part : cellText(table_, row_, column).split(u',')) {
            if (part.trimmed().isEmpty())
                continue;
            const std::optional<int> year = cellWholeNumber(part);
            if (!year) {
                error_ = rowMessage(
                    QT_TRANSLATE_NOOP(
                        "kivo::studio::ObjectFormDialog",
                        "Stress %1: projection years must be whole numbers, e.g. 1 or 1,2."),
                    row_);
                return;
            }
            years.append(*year);
        }
        // A cell that is blank or holds nothing but commas ends up here. The empty array is still
        // inserted below, but readStresses discards a stress that has an error.
        if (years.isEmpty())
            error_ = rowMessage(
                QT_TRANSLATE_NOOP("kivo::studio::ObjectFormDialog",
                                  "Stress %1: list the projection years, e.g. 1 or 1,2."),
                row_);
        stress_.insert(key, years);
    }
    void fail(const char* message) {
        if (error_.isEmpty())
            error_ = rowMessage(message, row_);
    }

    QJsonObject& stress() { return stress_; }
    const QString& error() const { return error_; }

private:
    const QTableWidget* table_;
    int row_;
    QJsonObject stress_;
    QString error_;
};

const char* const kFactorNotANumber =
    QT_TRANSLATE_NOOP("kivo::studio::ObjectFormDialog", "Stress %1: factor must be a number.");

// The object is built from nothing, so it holds the type and the keys of that type only. It is
// copied out even on failure; the caller must look at the returned text first.
QString readStress(const QTableWidget* table, int row, QJsonObject& stress) {
    StressReader reader(table, row);
    const QString type = cellText(table, row, TypeColumn);
    reader.stress().insert(QStringLiteral("type"), type);
    if (type == kLevel) {
        reader.number(ValueColumn, QStringLiteral("factor"), kFactorNotANumber);
    } else if (type == kAgeBand) {
        reader.number(ValueColumn, QStringLiteral("factor"), kFactorNotANumber);
        reader.whole(FromColumn, QStringLiteral("fromAge"),
                     QT_TRANSLATE_NOOP("kivo::studio::ObjectFormDialog",
                                       "Stress %1: from age must be a whole number."));
        reader.whole(ToColumn, QStringLiteral("toAge"),
                     QT_TRANSLATE_NOOP("kivo::studio::ObjectFormDialog",
                                       "Stress %1: to age must be a whole number."));
    } else if (type == kCatastrophe) {
        // The number is kept per thousand, without scaling: 1.5 in the cell is stored as 1.5.
        reader.number(ValueColumn, QStringLiteral("addPerThousand"),
                      QT_TRANSLATE_NOOP("kivo::studio::ObjectFormDialog",
                                        "Stress %1: ‰ added must be a number."));
        reader.years(FromColumn, QStringLiteral("policyYears"));
    } else if (type == kImprovement) {
        reader.number(ValueColumn, QStringLiteral("annualRate"),
                      QT_TRANSLATE_NOOP("kivo::studio::ObjectFormDialog",
                                        "Stress %1: annual rate must be a number."));
        // The last argument raises earlier years to 1, the same value showStresses uses when the
        // key is missing.
        reader.whole(FromColumn, QStringLiteral("fromPolicyYear"),
                     QT_TRANSLATE_NOOP("kivo::studio::ObjectFormDialog",
                                       "Stress %1: from year must be a whole number."),
                     1);
    } else {
        reader.fail(QT_TRANSLATE_NOOP(
            "kivo::studio::ObjectFormDialog",
            "Stress %1: type must be level, ageBand, catastrophe or improvement."));
    }
    stress = reader.stress();
    return reader.error();
}

} // namespace

void showStresses(QTableWidget* table, const QJsonArray& stresses) {
    table->setRowCount(int(stresses.size()));
    for (int row = 0; row < stresses.size(); ++row) {
        const QJsonObject stress = stresses.at(row).toObject();
        const QString type = stress.value(QStringLiteral("type")).toString();
        // A value that is missing or no number shows blank, and the row is refused until a
        // number is entered: the study refuses such a stress, which a 0 would make it accept.
        const auto number = [&](const char* key) {
            return storedNumberItem(stress.value(QLatin1String(key)));
        };
        // toInt gives the fallback when the key is missing or is not a whole number, so 2.5 shows
        // as the fallback too.
        const auto whole = [&](const char* key, int fallback) {
            return textItem(QString::number(stress.value(QLatin1String(key)).toInt(fallback)));
        };
        // A row of unknown type shows just its type text, and readStress refuses it until the type
        // is corrected.
        QList<QTableWidgetItem*> cells{textItem(type)};
        if (type == kLevel) {
            cells << number("factor");
        } else if (type == kAgeBand) {
            cells << number("factor") << whole("fromAge", 0) << whole("toAge", 0);
        } else if (type == kCatastrophe) {
            QStringList years;
            for (const QJsonValue& year : stress.value(QStringLiteral("policyYears")).toArray())
                years << QString::number(year.toInt());
            cells << number("addPerThousand") << textItem(years.join(u','));
        } else if (type == kImprovement) {
            cells << number("annualRate") << whole("fromPolicyYear", 1);
        }
        setRow(table, row, cells);
    }
}

// Rows read before a failure stay in the array, so callers use it only when the returned text is
// empty. A table without rows succeeds and adds nothing.
QString readStresses(const QTableWidget* table, QJsonArray& stresses) {
    for (int row = 0; row < table->rowCount(); ++row) {
        QJsonObject stress;
        const QString error = readStress(table, row, stress);
        if (!error.isEmpty())
            return error;
        stresses.append(stress);
    }
    return {};
}

void showShocks(QTableWidget* table, const QJsonArray& shocks) {
    table->setRowCount(int(shocks.size()));
    for (int row = 0; row < shocks.size(); ++row) {
        const QJsonObject shock = shocks.at(row).toObject();
        // The equity shock is scaled by 100 for display: -0.2 shows as -20. A missing year shows
        // as 0, which readShocks refuses, whereas a missing shock shows as 0 and is accepted.
        setRow(table, row,
               {textItem(QString::number(shock.value(QStringLiteral("policyYear")).toInt())),
                numberItem(shock.value(QStringLiteral("equity")).toDouble(), 100.0)});
    }
}

QString readShocks(const QTableWidget* table, QJsonArray& shocks) {
    for (int row = 0; row < table->rowCount(); ++row) {
        const std::optional<int> year = cellWholeNumber(cellText(table, row, 0));
        const std::optional<double> shock = cellStoredNumber(table, row, 1, 100.0);
        // Both optionals are tested before they are dereferenced. The shock is already a fraction
        // here, so -100 typed gives -1.0 and is refused, while -99 gives -0.99 and passes.
        if (!year || !shock || *year < 1 || *shock <= -1.0)
            return rowMessage(
                QT_TRANSLATE_NOOP(
                    "kivo::studio::ObjectFormDialog",
                    "Market shock %1: enter a projection year ≥ 1 and a shock above -100%."),
                row);
        shocks.append(
            QJsonObject{{QStringLiteral("policyYear"), *year}, {QStringLiteral("equity"), *shock}});
    }
    return {};
}

} // namespace kivo::studio
