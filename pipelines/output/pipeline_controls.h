#pragma once

#include "pipelines/pipeline_report.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kivo::storage {

// Adds the reconciliation lines from the report's four totals: rows (unless a step that may
// merge or make rows ran), policies, and the two amounts when input and output both have them.
void reconcileTotals(PipelineReport& report, bool reconcileRows);

// The "Not written: " outcome when a measure fails, or when rows were rejected and the
// controls say "onRejected": "fail"; none when the model point file may be produced.
std::optional<QString> blockingOutcome(const PipelineReport& report, const QJsonObject& controls);

} // namespace kivo::storage
