#pragma once

#include "pipelines/database/pipeline_context.h"
#include "pipelines/pipeline_report.h"

#include <QString>

namespace kivo::storage {

// Rows, policies and, when the table has SUM_ASSURED and ANNUAL_PREM, face amount and premium
// weighted by policies; zero totals for a table that does not exist.
PipelineReport::Totals measureTotals(PipelineContext& context, const QString& table);

// Whether a difference is within a fixed tolerance plus one in a thousand million of the
// reference amount, so that long sums added in another order still agree.
bool withinAllowance(double difference, double reference, double tolerance);

// Appends one reconciliation line: ok when input = output + excluded + rejected within the
// allowance.
void reconcileMeasure(PipelineReport& report, const QString& measure, double input, double output,
                      double excluded, double rejected, double tolerance);

} // namespace kivo::storage
