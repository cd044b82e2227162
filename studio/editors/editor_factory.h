#pragma once

#include "core/object_type_registry.h"

#include <QString>

class QWidget;

namespace kivo::studio {

class DocumentEditor;

// The one place that decides which page shows a project path. The page is built, loaded once
// and returned; a page whose first load fails is replaced by the read-only page that names
// the error, so a page always comes back. GUI thread.
class EditorFactory {
public:
    EditorFactory() = delete;

    // Never null; a child of `parent`, already loaded. Reads the kind and the object name of
    // `info`.
    static DocumentEditor* create(const QString& path, const ObjectTypeInfo& info,
                                  QWidget* parent);
};

} // namespace kivo::studio
