/*
 * Scans a project once and files each non-folder entry under its kind and name, so that lookups
 * read a hash instead of the disk.
 */
#include "core/project_index.h"

namespace kivo {

QString ProjectIndex::key(ObjectKind kind, const QString& name) {
    return objectKindId(kind) + QLatin1Char(':') + name;
}

ProjectIndex::ProjectIndex(const QString& root)
    : root_(root), scan_(ProjectScanner::scan(root, kScanLimit)) {
    for (const IndexedObject& entry : scan_.objects) {
        // Several files may share a key. They are appended in scan order, which gives first() and
        // last() their meaning.
        if (!entry.isDir)
            files_[key(entry.type.kind, entry.type.name)].append(entry.absolutePath);
    }
}

QString ProjectIndex::first(ObjectKind kind, const QString& name) const {
    const QStringList paths = files_.value(key(kind, name));
    return paths.isEmpty() ? QString() : paths.first();
}

QString ProjectIndex::last(ObjectKind kind, const QString& name) const {
    const QStringList paths = files_.value(key(kind, name));
    return paths.isEmpty() ? QString() : paths.last();
}

} // namespace kivo
