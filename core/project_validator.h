#pragma once

#include "core/object_kind.h"
#include "core/problem.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace kivo {

struct ScanResult;

// Finds the problems of a scanned project: the manifest, the common keys of every definition
// file, and the payloads of table definitions. Only reads.
class ProjectValidator {
public:
    // Problems in index order, the problems of one file together.
    static QList<Problem> validate(const ScanResult& scan);

    // Checks one definition's bytes as if they were the file `path`; reads nothing from disk.
    static QList<Problem> validateObjectFile(const QString& path, const QByteArray& bytes,
                                             ObjectKind expectedKind, const QString& expectedName);
};

} // namespace kivo
