#pragma once

#include "analysis/study_result.h"
#include "storage/result_tables.h"

namespace kivo::storage {

// The six result tables of a finished run. Does no input or output and never fails: values that
// are missing, or not finite where a column asks for a finite number, become SQL NULL.
RunTables buildRunTables(const kivo::analysis::StudyResult& result, const RunMetadata& metadata);

} // namespace kivo::storage
