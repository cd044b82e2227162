#pragma once

#include "core/directory_handle.h"
#include "core/model_point.h"
#include "core/outcome.h"
#include "pipelines/database/pipeline_context.h"
#include "pipelines/pipeline_report.h"

#include <QList>
#include <QString>

#include <optional>

namespace kivo::storage {

// The absolute path the model point file goes to: `outputPath` joined to the project root when
// relative, with links resolved. A path that ends up outside the project folder is refused
// ("%1: output.modelPointFile must be a path inside the project folder." with `pipelineFile`).
Outcome<QString> resolveOutputPath(const QString& projectRoot, const QString& outputPath,
                                   const QString& pipelineFile);

// The "Not written: " outcome when the points read back from the serialised file do not carry
// the output table's totals; none when they do.
std::optional<QString> readBackMismatch(const QList<ModelPoint>& readBack,
                                        const PipelineReport::Totals& output);

// Turns the output table into a model point file `fileName` in `folder`, in the format its
// suffix names, written only when it reads back with the output totals; sets the report's
// outcome (and `written`, `outputSha256`). A failure ends the run: the output cannot be
// queried or the file cannot be written.
Status writeModelPointOutput(PipelineContext& context, const QString& outputTable,
                             const io::DirectoryHandle& folder, const QString& fileName,
                             PipelineReport& report);

} // namespace kivo::storage
