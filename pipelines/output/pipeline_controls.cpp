/*
 * Checks that what entered a pipeline is accounted for and turns the result into a decision about
 * the output file. reconcileTotals appends one line per measure to the report, and blockingOutcome
 * reads those lines, so it must be called afterwards; with no lines it finds no difference. Lines
 * are added without clearing earlier ones, so a second call on the same report would repeat them.
 */
#include "pipelines/output/pipeline_controls.h"

#include "pipelines/output/pipeline_totals.h"

#include <QLocale>
#include <QStringList>

namespace kivo::storage {

void reconcileTotals(PipelineReport& report, bool reconcileRows) {
    const PipelineReport::Totals& in = report.inputTotals;
    const PipelineReport::Totals& out = report.outputTotals;
    const PipelineReport::Totals& ex = report.excludedTotals;
    const PipelineReport::Totals& rej = report.rejectedTotals;
    // Input must equal output plus excluded plus rejected: 100 = 90 + 6 + 4 passes. The tolerance
    // of 0 leaves only the relative share, 0.001 for 1000000 rows, so one lost row fails.
    if (reconcileRows)
        reconcileMeasure(report, QStringLiteral("rows"), double(in.rows), double(out.rows),
                         double(ex.rows), double(rej.rows), 0.0);
    reconcileMeasure(report, QStringLiteral("policies"), in.policies, out.policies, ex.policies,
                     rej.policies, 1e-9);
    if (in.amountsKnown && out.amountsKnown) {
        reconcileMeasure(report, QStringLiteral("faceAmount"), in.faceAmount, out.faceAmount,
                         ex.faceAmount, rej.faceAmount, 0.01);
        reconcileMeasure(report, QStringLiteral("annualPremium"), in.annualPremium,
                         out.annualPremium, ex.annualPremium, rej.annualPremium, 0.01);
    }
}

std::optional<QString> blockingOutcome(const PipelineReport& report, const QJsonObject& controls) {
    QStringList failures;
    for (const PipelineReport::Reconciliation& line : report.reconciliation) {
        // The difference is recomputed in the order reconcileMeasure uses. Input 100, output 97,
        // excluded 1 and rejected 0 give "rows differs by 2.00"; a negative number means more came
        // out than went in.
        if (!line.ok)
            failures.append(
                QStringLiteral("%1 differs by %2")
                    .arg(line.measure,
                         QString::number(((line.input - line.output) - line.excluded) -
                                             line.rejected,
                                         'f', 2)));
    }
    // Reported ahead of rejected rows, so a run with both problems names the reconciliation.
    if (!failures.isEmpty())
        return QStringLiteral("Not written: reconciliation failed (%1). Rows were lost or created "
                              "by a step; use filter or validate steps to remove rows.")
            .arg(failures.join(QStringLiteral("; ")));
    // A missing value or one that is not a string falls back to "continue".
    const QString onRejected =
        controls.value(QLatin1String("onRejected")).toString(QStringLiteral("continue"));
    if (report.rejectedTotals.rows >= 1 && onRejected == QLatin1String("fail"))
        return QStringLiteral("Not written: %1 row(s) failed validation and the pipeline is set "
                              "to fail on rejected rows.")
            .arg(QLocale().toString(qlonglong(report.rejectedTotals.rows)));
    return std::nullopt;
}

} // namespace kivo::storage
