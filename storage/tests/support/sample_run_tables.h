#pragma once

#include "storage/result_tables.h"

#include <QString>

namespace kivo::storage::testing {

// Small run tables for the database writers' tests, holding every column type, NULLs, texts
// that need escaping and as many "kivo_batch_series" rows as asked. Tables in writing order:
// "kivo_runs" (one row), "kivo_policy_results" (three rows, keyed), "kivo_batch_series" (last).
RunTables sampleRunTables(const QString& runId, int seriesRows = 3);

// The text of a tricky "kivo_policy_results" label: tab, line feed, carriage return,
// backslashes, "\N", quotes and non-ASCII letters.
QString trickyText();

} // namespace kivo::storage::testing
