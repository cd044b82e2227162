/*
 * Applies pipeline steps one after another, each reading the table the one before it made: s0 is
 * the loaded source, step 1 writes s1, step 2 writes s2. For each step planStep turns the
 * definition into SQL, execStep runs it, and row counts before and after go into a report line.
 * The loop carries along the current table and, in the context, the set of side tables that exist.
 * The first failing plan or statement stops the run.
 */
#include "pipelines/steps/pipeline_steps.h"

#include "pipelines/database/pipeline_database.h"
#include "pipelines/output/pipeline_totals.h"
#include "pipelines/steps/step_sql.h"

namespace kivo::storage {

namespace {

bool shapesColumnsOnly(const QString& type) {
    return type == QLatin1String("map") || type == QLatin1String("derive");
}

// Adds each rule's failure count; a failed count query leaves the map as it was.
void countFailedRules(PipelineContext& context, const QString& checkedTable,
                      PipelineReport& report) {
    const auto counts = queryText(context.session, failedRuleCountSql(checkedTable));
    if (!counts)
        return;
    // A row that broke two rules adds one to each, so these counts can add up to more than the
    // rejected rows. Validate steps that use the same label share one entry.
    for (const auto& row : counts->rows) {
        const QString label = row.value(0).value_or(QString());
        report.rejectedByRule[label] += row.value(1).value_or(QString()).toLongLong();
    }
}

} // namespace

Outcome<StepsResult> applySteps(PipelineContext& context, const QJsonArray& steps,
                                const QString& pipelineFile, PipelineReport& report) {
    StepsResult result;
    QString current = QStringLiteral("s0");
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const int number = int(i + 1);
        const QJsonObject step = steps.at(i).toObject();
        const QString type = step.value(QLatin1String("type")).toString();
        const StepTables tables{number, current, QStringLiteral("s%1").arg(number)};
        PipelineReport::Step line{QStringLiteral("%1 %2").arg(QString::number(number), type),
                                  type};
        line.rowsIn = countRows(context, current);
        const QString stepContext = QStringLiteral("%1 step %2 (%3)")
                                        .arg(pipelineFile, QString::number(number), type);
        if (!result.inputTotals && !shapesColumnsOnly(type))
            result.inputTotals = measureTotals(context, current);

        // The column names are read anew for each step, since the step before may have added or
        // dropped some.
        const auto plan = planStep(type, step, tables, columnNames(context, current),
                                   context.sideTables);
        if (!plan)
            return Outcome<StepsResult>::failure(
                QStringLiteral("%1: %2").arg(stepContext, plan.error));
        // Tells later plans to append to this side table instead of creating it.
        if (!plan->sideTable.isEmpty())
            context.sideTables.insert(plan->sideTable);
        for (const QString& statement : plan->statements) {
            if (const Status run = execStep(context, statement, stepContext); !run)
                return fail(run);
        }

        line.step += plan->labelSuffix;
        line.rowsOut = countRows(context, tables.next);
        if (type == QLatin1String("filter")) {
            // With 100 rows in and 97 out, 3 are excluded, added to those of earlier filters with
            // the same reason.
            line.excluded = line.rowsIn - line.rowsOut;
            report.excludedByReason[plan->reason] += line.excluded;
        } else if (type == QLatin1String("validate")) {
            line.rejected = line.rowsIn - line.rowsOut;
            countFailedRules(context, plan->checkedTable, report);
        }
        // Once set by a step, this stays set for the rest of the run.
        result.skipRowReconciliation |= plan->skipsRowReconciliation;
        report.steps.append(line);
        current = tables.next;
    }
    // With no steps at all this is still s0.
    result.outputTable = current;
    return Outcome<StepsResult>::success(result);
}

} // namespace kivo::storage
