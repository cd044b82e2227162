#pragma once

#include "core/outcome.h"
#include "pipelines/database/pipeline_context.h"
#include "pipelines/pipeline_report.h"

#include <QJsonArray>
#include <QString>

#include <optional>

namespace kivo::storage {

// What the steps leave for the controls.
struct StepsResult {
    QString outputTable;
    bool skipRowReconciliation = false; // a group or sql step ran
    // Taken just before the first step that is neither map nor derive; none when no such step ran.
    std::optional<PipelineReport::Totals> inputTotals;
};

// Applies the steps in order from "s0", adding one report line per step and filling the maps
// of excluded and rejected rows. A failure names the step ("<pipeline file> step 2 (filter): ...").
Outcome<StepsResult> applySteps(PipelineContext& context, const QJsonArray& steps,
                                const QString& pipelineFile, PipelineReport& report);

} // namespace kivo::storage
