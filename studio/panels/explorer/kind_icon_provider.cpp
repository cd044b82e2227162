/*
 * Chooses a file's icon by classifying its path relative to the project root, and falls back to
 * the desktop's provider when no object kind results.
 */
#include "studio/panels/explorer/kind_icon_provider.h"

#include "core/object_type_registry.h"
#include "studio/icons.h"

#include <QDir>
#include <QFileInfo>

namespace kivo::studio {

QIcon KindIconProvider::icon(QAbstractFileIconProvider::IconType type) const {
    return plain_.icon(type);
}

QIcon KindIconProvider::icon(const QFileInfo& info) const {
    if (!root_.isEmpty()) {
        const QString relative = QDir(root_).relativeFilePath(info.absoluteFilePath());
        if (!relative.startsWith(QLatin1String(".."))) {
            const ObjectKind kind = ObjectTypeRegistry::classify(relative, info.isDir()).kind;
            // Relies on the order of the enumerators: Folder and the kinds before it keep the
            // plain icon.
            if (kind > ObjectKind::Folder)
                return icons::forKind(kind);
        }
    }
    return plain_.icon(info);
}

} // namespace kivo::studio
