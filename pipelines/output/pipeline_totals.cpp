/*
 * Measures a table's row, policy and amount totals in one query and compares such totals within an
 * allowance for floating-point error. The totals feed reconcileMeasure, which stores each
 * comparison as a line in the report.
 */
#include "pipelines/output/pipeline_totals.h"

#include "pipelines/database/pipeline_database.h"
#include "pipelines/steps/step_sql.h"

#include <cmath>

namespace kivo::storage {

namespace {
constexpr double kRelativeAllowance = 1e-9;

// SQL sum gives NULL for a table without rows, which becomes 0 here.
double number(const std::optional<QString>& value) {
    return value ? value->toDouble() : 0.0;
}
} // namespace

PipelineReport::Totals measureTotals(PipelineContext& context, const QString& table) {
    PipelineReport::Totals totals;
    const QStringList columns = columnNames(context, table);
    // No columns means the table could not be described, and the totals keep their defaults.
    if (columns.isEmpty())
        return totals;
    const QString weight = policyWeight(columns);
    totals.amountsKnown = columns.contains(QStringLiteral("SUM_ASSURED")) &&
                          columns.contains(QStringLiteral("ANNUAL_PREM"));
    // A value that is not a number, such as "abc", casts to NULL and adds 0 instead of failing the
    // query.
    const QString amounts =
        totals.amountsKnown
            ? QStringLiteral(", sum(coalesce(TRY_CAST(\"SUM_ASSURED\" AS DOUBLE), 0) * %1), "
                             "sum(coalesce(TRY_CAST(\"ANNUAL_PREM\" AS DOUBLE), 0) * %1)")
                  .arg(weight)
            : QString();
    const auto measured =
        queryText(context.session, QStringLiteral("SELECT count(*), sum(%1)%2 FROM %3")
                                       .arg(weight, amounts, quoteIdentifier(table)));
    if (!measured || measured->rows.isEmpty())
        return totals;
    // The positions follow the select list: count, policies, then the two amounts, which exist
    // only if amountsKnown added them.
    const auto& row = measured->rows.first();
    totals.rows = row.value(0).value_or(QString()).toLongLong();
    totals.policies = number(row.value(1));
    if (totals.amountsKnown) {
        totals.faceAmount = number(row.value(2));
        totals.annualPremium = number(row.value(3));
    }
    return totals;
}

bool withinAllowance(double difference, double reference, double tolerance) {
    // For a reference of 5000000000 and a tolerance of 0.01 the allowance is 5 + 0.01 = 5.01.
    return std::fabs(difference) <= std::fabs(reference) * kRelativeAllowance + tolerance;
}

void reconcileMeasure(PipelineReport& report, const QString& measure, double input, double output,
                      double excluded, double rejected, double tolerance) {
    // Positive when something was lost and negative when something was created; the allowance
    // scales with the input.
    const double difference = ((input - output) - excluded) - rejected;
    report.reconciliation.append(
        {measure, input, output, excluded, rejected, withinAllowance(difference, input, tolerance)});
}

} // namespace kivo::storage
