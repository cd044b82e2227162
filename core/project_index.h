#pragma once

#include "core/object_kind.h"
#include "core/project_scanner.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace kivo {

// One scan of a project, with its files found by kind and exact object name. A run scans once
// and hands the index to everything that looks up its objects. A plain value: copies share the
// scan, and it may be read from any thread.
class ProjectIndex {
public:
    // The entry limit every lookup of a run's objects scans with.
    static constexpr qint64 kScanLimit = 200000;

    // Scans the project below `root` (a missing root gives an empty index).
    explicit ProjectIndex(const QString& root);

    // The lookup key of an object: kind id, ':', name.
    static QString key(ObjectKind kind, const QString& name);

    const QString& root() const { return root_; }
    const ScanResult& scan() const { return scan_; }

    // The absolute path of the first, or the last, file in index order (relative path without
    // regard to case) of `kind` called exactly `name`; empty when there is none.
    QString first(ObjectKind kind, const QString& name) const;
    QString last(ObjectKind kind, const QString& name) const;

private:
    QString root_; // as the caller passed it
    ScanResult scan_;
    QHash<QString, QStringList> files_; // kind id ':' name -> absolute paths in index order
};

} // namespace kivo
