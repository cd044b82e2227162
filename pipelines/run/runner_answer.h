#pragma once

#include "core/bounded_text.h"
#include "core/directory_handle.h"
#include "core/outcome.h"
#include "pipelines/pipeline_report.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>

namespace kivo::storage {

// The most bytes of the runner's answer file that are read: its texts are bounded, so only a
// report of thousands of steps comes near it.
inline constexpr std::int64_t kRunnerAnswerLimit = std::int64_t(4) << 20;

// "The pipeline's process <what>; nothing was written.": how a run ends that its process did
// not carry through.
QString runnerFailureText(const QString& what);

// The report with every text bounded (boundedText), so that a DuckDB message quoting a value
// of hundreds of megabytes costs the caller, its log and its views no more than a sentence: texts
// of the source and output, steps, reasons, rule labels, measures and the outcome. Reasons or
// labels that become the same text add up, a sum beyond the range of a count held at its bound.
PipelineReport boundedReport(const PipelineReport& report);

// A staged run's report, or its failure, as the runner hands it back, its texts bounded.
QJsonObject runnerAnswer(const Outcome<PipelineReport>& staged);

// The answer in "answer.json" of the staging folder, read only up to kRunnerAnswerLimit and
// believed only when it holds what an answer must: "ok", and "error" (a failure's message) or
// "report" with its outcome and whether the output was written.
Outcome<PipelineReport> readRunnerAnswer(const io::DirectoryHandle& staging);

} // namespace kivo::storage
