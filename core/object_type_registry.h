#pragma once

#include "core/object_kind.h"

#include <QList>
#include <QString>

namespace kivo {

// What a project item is, told from its project-relative path alone.
struct ObjectTypeInfo {
    ObjectKind kind = ObjectKind::Unknown;
    QString name;
    QString group; // a variable's library, or a table's or data file's family folder

    friend bool operator==(const ObjectTypeInfo&, const ObjectTypeInfo&) = default;
};

// Classification by path, and per kind the definition-file suffix and the folder for new objects.
class ObjectTypeRegistry {
public:
    // `relativePath` uses '/' separators; the disk is never touched.
    static ObjectTypeInfo classify(const QString& relativePath, bool isFolder);
    static QString fileSuffix(ObjectKind kind);
    static QString defaultFolder(ObjectKind kind);
    // The kinds that can be created from a template, in menu order.
    static QList<ObjectKind> creatableKinds();
};

} // namespace kivo
