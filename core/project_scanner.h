#pragma once

#include "core/object_type_registry.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace kivo {

// One file or folder of the project index.
struct IndexedObject {
    QString relativePath; // '/' separators, no leading '/'
    QString absolutePath;
    bool isDir = false;
    qint64 size = 0; // 0 for folders
    QDateTime modified;
    ObjectTypeInfo type;
};

// The project index: every entry below the root, sorted by relative path ignoring case.
struct ScanResult {
    QString root;
    QList<IndexedObject> objects;
    bool truncated = false; // the entry limit was reached
};

class ProjectScanner {
public:
    // Lists breadth-first, so a truncated index holds the shallowest entries. Dot-names other
    // than ".gitignore", ignored folders, symbolic links and the inside of run results folders
    // stay out. A missing root gives an empty index.
    static ScanResult scan(const QString& root, qint64 maxEntries);
};

} // namespace kivo
