#include "analysis/study_results_csv.h"

#include "core/csv_cell.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kivo::analysis {

namespace {

constexpr QChar kComma = u',';

QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// printf's %.Ng in the C locale whatever the process locale, negative zero included.
QString general(double value, int digits) {
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value,
                                       std::chars_format::general, digits);
    return QString::fromLatin1(text.data(), written.ptr - text.data());
}

// Joins the cells with commas, quoting those whose text would otherwise break the line.
QString csvLine(const QStringList& cells) {
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line.append(kComma);
        appendCsvCell(line, cells[i], kComma);
    }
    line.append(u'\n');
    return line;
}

QString policyHeader(const StudyResult& result) {
    QStringList cells{QStringLiteral("scenario"),     QStringLiteral("product"),
                      QStringLiteral("SPCODE"),       QStringLiteral("POL_NUMBER"),
                      QStringLiteral("AGE_AT_ENTRY"), QStringLiteral("YEARS_IN_FORCE"),
                      QStringLiteral("SUM_ASSURED"),  QStringLiteral("ANNUAL_PREM"),
                      QStringLiteral("FUND_VALUE"),   QStringLiteral("INIT_POLS"),
                      QStringLiteral("MORT_MULT"),    QStringLiteral("PRICING_DEV")};
    for (const StudyTarget& target : result.targets)
        cells.append(QStringLiteral("P_INFORCE[%1]").arg(target.label));
    if (result.solvedPremiums) {
        const auto percent = static_cast<long long>(std::round(result.confidence * 100.0));
        for (const StudyTarget& target : result.targets)
            cells.append(QStringLiteral("PREM_%1PCT[").arg(percent) + target.label +
                         QLatin1Char(']'));
    }
    cells << QStringLiteral("P_BENEFIT_PAID") << QStringLiteral("EARLIEST_LAPSE_YEAR");
    return csvLine(cells);
}

QString policyLine(const StudyRow& row, bool solvedPremiums) {
    QStringList cells{row.scenario,
                      row.product,
                      QString::number(row.spCode),
                      row.policyId,
                      QString::number(row.issueAge),
                      QString::number(row.yearsInForce),
                      fixed(row.faceAmount, 2),
                      fixed(row.annualPremium, 2),
                      fixed(row.fundValue, 2),
                      general(row.policyCount, 10),
                      general(row.experienceMultiplier, 6),
                      general(row.pricingDeviation, 6)};
    for (const double probability : row.targetProbability)
        cells.append(std::isfinite(probability) ? fixed(probability, 4) : QString());
    if (solvedPremiums) {
        for (const std::optional<double>& premium : row.solvedPremium)
            cells.append(premium ? fixed(*premium, 2) : QString());
    }
    cells << fixed(row.probabilityBenefitPaid, 4) << QString::number(row.earliestLapseYear);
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
    std::size_t years = 0;
    for (const StudyAggregate& aggregate : result.aggregates) {
        const QString code =
            aggregate.spCode ? QString::number(*aggregate.spCode) : QStringLiteral("TOTAL");
        header.append(aggregate.scenario + QLatin1Char('|') + code);
        years = std::max(years, aggregate.inForceFraction.size());
    }
    QString text = csvLine(header);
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
