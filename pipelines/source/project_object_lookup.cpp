/*
 * Finds an object by scanning the project afresh on each call, with kScanLimit as the limit, and
 * taking the first non-folder entry whose kind and case-sensitive name both match.
 */
#include "pipelines/source/project_object_lookup.h"

#include "core/project_scanner.h"

namespace kivo::storage {

namespace {
constexpr qint64 kScanLimit = 200000;
}

QString findProjectObject(const QString& projectRoot, ObjectKind kind, const QString& name) {
    const ScanResult index = ProjectScanner::scan(projectRoot, kScanLimit);
    for (const IndexedObject& entry : index.objects) {
        if (!entry.isDir && entry.type.kind == kind && entry.type.name == name)
            return entry.absolutePath;
    }
    return QString();
}

} // namespace kivo::storage
