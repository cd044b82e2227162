/*
 * Looks up columns and tables by scanning in stored order, so callers must handle -1 or null when
 * a name is absent.
 */
#include "storage/result_tables.h"

namespace kivo::storage {

int Table::columnIndex(const QString& name) const {
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name)
            return i;
    }
    return -1;
}

const Table* RunTables::find(const QString& name) const {
    for (const Table& table : tables) {
        if (table.name == name)
            return &table;
    }
    return nullptr;
}

} // namespace kivo::storage
