#pragma once

#include "core/outcome.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace kivo::storage {

// Runs `sql` in a fresh embedded DuckDB session and returns every row, values in column order:
// integers as qint64, UBIGINT/FLOAT/DOUBLE/HUGEINT/DECIMAL as double, BOOLEAN as bool, all else
// as text, SQL NULL as a null QVariant.
Outcome<QList<QList<QVariant>>> queryDuckDb(const QString& sql);

} // namespace kivo::storage
