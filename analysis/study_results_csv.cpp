/*
 * Turns a finished study into the text of two CSV files. For the per-policy file the same two cell
 * layouts drive both the header and the row lines, so their columns stay in step; the per-target
 * cells go between them and are counted from the study's targets in the header but from the row's
 * own lists in the lines. The lists must therefore be as long as the target list. Row values are
 * reached through the shared column list of the study row, not by naming its members here. The
 * in-force file is built the other way round, with a line per year and a column per aggregate.
 */
#include "analysis/study_results_csv.h"

#include "analysis/study_row_columns.h"
#include "core/csv_cell.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <variant>
#include <vector>

namespace kivo::analysis {

namespace {

constexpr QChar kComma = u',';

// QString::number ignores the process locale, so the decimal separator is a point: 1234.5 with two
// decimals gives "1234.50".
QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// printf's %.Ng in the C locale whatever the process locale, negative zero included.
QString general(double value, int digits) {
    // 32 characters are ample for the 6 and 10 digits used here: sign, point and a three-digit
    // exponent add only a few more.
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value,
                                       std::chars_format::general, digits);
    // std::to_chars writes no terminating zero, so the length has to come from the end pointer it
    // returns.
    return QString::fromLatin1(text.data(), written.ptr - text.data());
}

// Joins the cells with commas, quoting those whose text would otherwise break the line.
QString csvLine(const QStringList& cells) {
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line.append(kComma);
        // The separator is passed along because a cell that contains it has to be quoted.
        appendCsvCell(line, cells[i], kComma);
    }
    line.append(u'\n');
    return line;
}

// A cell of "policy_results.csv" taken from one row column, with how a real number is printed.
struct PolicyCell {
    const char* header;
    const char* column;
    // Needed for every column that holds a double; text and integer columns ignore both fields and
    // leave them at 0.
    char format = 0; // 'f' fixed or 'g' general, with `digits`
    int digits = 0;
};

// The cells before the per-target cells, and after them.
constexpr PolicyCell kLeadingCells[] = {
    {"scenario", "scenario"},
    {"product", "product"},
    {"SPCODE", "sp_code"},
    {"POL_NUMBER", "policy_id"},
    {"AGE_AT_ENTRY", "issue_age"},
    {"YEARS_IN_FORCE", "years_in_force"},
    {"SUM_ASSURED", "face_amount", 'f', 2},
    {"ANNUAL_PREM", "annual_premium", 'f', 2},
    {"FUND_VALUE", "fund_value", 'f', 2},
    {"INIT_POLS", "policy_count", 'g', 10},
    {"MORT_MULT", "experience_multiplier", 'g', 6},
    {"PRICING_DEV", "pricing_deviation", 'g', 6},
};
constexpr PolicyCell kTrailingCells[] = {
    {"P_BENEFIT_PAID", "probability_benefit_paid", 'f', 4},
    {"EARLIEST_LAPSE_YEAR", "earliest_lapse_year"},
};

// Lists are not cells of their own: the per-target values get one cell per target.
template <typename T> QString cellText(const T& value, const PolicyCell& cell) {
    // The visitor in appendCells is instantiated for every type a column can have, so the last
    // branch must exist for the list types although no layout names such a column.
    if constexpr (std::is_same_v<T, int>)
        return QString::number(value);
    else if constexpr (std::is_same_v<T, double>)
        return cell.format == 'f' ? fixed(value, cell.digits) : general(value, cell.digits);
    else if constexpr (std::is_same_v<T, QString>)
        return value;
    else
        return QString();
}

template <std::size_t N> void appendHeaders(QStringList& cells, const PolicyCell (&layout)[N]) {
    for (const PolicyCell& cell : layout)
        cells.append(QLatin1String(cell.header));
}

// The row column of each cell of `layout`, looked up once.
template <std::size_t N>
std::vector<const RowColumnField*> fieldsOf(const PolicyCell (&layout)[N]) {
    // The pointers refer into the static vector behind rowColumns(), which is not changed once
    // built, so they stay valid for the whole run. A column name that is not in that list aborts
    // the program in rowColumn().
    std::vector<const RowColumnField*> fields;
    for (const PolicyCell& cell : layout)
        fields.push_back(&rowColumn(QLatin1String(cell.column)).field);
    return fields;
}

template <std::size_t N>
void appendCells(QStringList& cells, const StudyRow& row, const PolicyCell (&layout)[N],
                 const std::vector<const RowColumnField*>& fields) {
    // Layout and fields are parallel: fields[i] was looked up from layout[i].column, so both must
    // come from the same layout.
    for (std::size_t i = 0; i < N; ++i) {
        std::visit([&](const auto& field) { cells.append(cellText(field.of(row), layout[i])); },
                   *fields[i]);
    }
}

QString policyHeader(const StudyResult& result) {
    QStringList cells;
    appendHeaders(cells, kLeadingCells);
    for (const StudyTarget& target : result.targets)
        cells.append(QStringLiteral("P_INFORCE[%1]").arg(target.label));
    if (result.solvedPremiums) {
        // Rounded before the cast because the product can fall just short of the whole number:
        // 0.29 * 100.0 is slightly below 29 and would be cut to 28. A confidence of 0.9 gives
        // "PREM_90PCT[" followed by the label.
        const auto percent = static_cast<long long>(std::round(result.confidence * 100.0));
        for (const StudyTarget& target : result.targets)
            cells.append(QStringLiteral("PREM_%1PCT[").arg(percent) + target.label +
                         QLatin1Char(']'));
    }
    appendHeaders(cells, kTrailingCells);
    return csvLine(cells);
}

QString policyLine(const StudyRow& row, bool solvedPremiums) {
    // Function-local statics, filled on the first call, since each lookup walks the column list
    // and this function runs once per row.
    static const std::vector<const RowColumnField*> leading = fieldsOf(kLeadingCells);
    static const std::vector<const RowColumnField*> trailing = fieldsOf(kTrailingCells);
    QStringList cells;
    appendCells(cells, row, kLeadingCells, leading);
    // A probability that is not finite, such as the NaN of a target outside the projection,
    // becomes an empty cell so that later cells keep their columns.
    for (const double probability : row.targetProbability)
        cells.append(std::isfinite(probability) ? fixed(probability, 4) : QString());
    // The same flag adds the premium headers in policyHeader(); both places have to test it alike.
    // A target without a solved premium still takes up its cell.
    if (solvedPremiums) {
        for (const std::optional<double>& premium : row.solvedPremium)
            cells.append(premium ? fixed(*premium, 2) : QString());
    }
    appendCells(cells, row, kTrailingCells, trailing);
    return csvLine(cells);
}

} // namespace

QString policyResultsCsv(const StudyResult& result) {
    QString text = policyHeader(result);
    for (const StudyRow& row : result.rows)
        text.append(policyLine(row, result.solvedPremiums));
    return text;
}

QString inforceCsv(const StudyResult& result) {
    QStringList header{QStringLiteral("projectionYear")};
    // The longest series sets the number of lines. With series of 3 and 5 years there are five
    // lines, and the shorter column is blank in the last two.
    std::size_t years = 0;
    for (const StudyAggregate& aggregate : result.aggregates) {
        // An aggregate without an spCode is labelled TOTAL, so a header cell reads as the
        // scenario, '|' and then the code or TOTAL.
        const QString code =
            aggregate.spCode ? QString::number(*aggregate.spCode) : QStringLiteral("TOTAL");
        header.append(aggregate.scenario + QLatin1Char('|') + code);
        years = std::max(years, aggregate.inForceFraction.size());
    }
    QString text = csvLine(header);
    // Years count from 1 in the file while the vector starts at 0, hence the index year - 1.
    // Without aggregates only the header line is written.
    for (std::size_t year = 1; year <= years; ++year) {
        QStringList cells{QString::number(year)};
        for (const StudyAggregate& aggregate : result.aggregates) {
            const std::vector<double>& fractions = aggregate.inForceFraction;
            cells.append(year <= fractions.size() ? general(fractions[year - 1], 10) : QString());
        }
        text.append(csvLine(cells));
    }
    return text;
}

} // namespace kivo::analysis
