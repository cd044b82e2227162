#pragma once

#include "analysis/study_inputs.h"
#include "analysis/study_partial.h"
#include "core/outcome.h"
#include "grid/wire/task_messages.h"

namespace kivo::grid::test {

// The partial that a result's chunk files hold, read back as the studio reads them: checked
// against the study's shape.
Outcome<analysis::StudyPartial> readChunkContent(const ChunkContent& content,
                                                 const analysis::StudyInputs& study, qint64 first,
                                                 qint64 end);

} // namespace kivo::grid::test
