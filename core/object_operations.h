#pragma once

#include "core/outcome.h"

#include <QString>

namespace kivo {

// Renaming and copying of project items inside their own folder. A JSON definition is
// rewritten under its new name with its "name" key updated, and a table takes along the
// payload file named after it; any other item is renamed or copied as a plain file.
class ObjectOperations {
public:
    // `newName` is an object name for a JSON definition, a whole file or folder name otherwise.
    // Returns the item's new path.
    static Outcome<QString> rename(const QString& projectRoot, const QString& itemPath,
                                   const QString& newName);
    // Returns the copy's path. Folders cannot be duplicated.
    static Outcome<QString> duplicate(const QString& projectRoot, const QString& itemPath,
                                      const QString& newName);
    // A name (bare object name for a definition, whole file name otherwise) that is free in the
    // item's folder.
    static QString suggestDuplicateName(const QString& projectRoot, const QString& itemPath);
};

} // namespace kivo
