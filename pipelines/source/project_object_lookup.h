#pragma once

#include "core/object_kind.h"

#include <QString>

namespace kivo::storage {

// The absolute path of the first object file of that kind and exact name in the project's
// index order (relative path, case ignored); empty when there is none.
QString findProjectObject(const QString& projectRoot, ObjectKind kind, const QString& name);

} // namespace kivo::storage
