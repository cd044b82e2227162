#pragma once

#include "core/outcome.h"
#include "core/xtbml_table.h"

#include <QList>
#include <QString>

namespace kivo {

// A table name proposed for importing `tables` together; may be empty or need editing.
QString suggestedTableName(const QList<XtbmlTable>& tables);

// Combines XTbML tables into one mortality table of the project: the rate payload
// "<name>.csv" and the definition "<name>.table.json" in "assumptions/mortality".
// Refuses a name whose payload file is already there. Returns the definition's path.
Outcome<QString> importMortalityTables(const QString& projectRoot, const QString& tableName,
                                       const QList<XtbmlTable>& tables);

} // namespace kivo
