#pragma once

#include "core/object_kind.h"
#include "core/outcome.h"

#include <QJsonObject>
#include <QString>

namespace kivo {

// New project objects: the object-name rule, the initial definition of every creatable kind,
// and the creation of a new object's files.
class ObjectTemplates {
public:
    // The first rule the name breaks, empty when it is a valid object name.
    static QString validateObjectName(const QString& name);

    // The initial JSON definition of an object of `kind` named `name`.
    static QJsonObject skeleton(ObjectKind kind, const QString& name);

    // Writes a new object into `folder` (absolute), or into the kind's default folder of the
    // project when `folder` is empty. Never overwrites. Returns the new definition or document.
    static Outcome<QString> create(const QString& projectRoot, ObjectKind kind, const QString& name,
                                   const QString& folder);
};

} // namespace kivo
