#pragma once

#include "core/outcome.h"
#include "core/project_manifest.h"

#include <QString>
#include <QStringList>

namespace kivo {

// The conventions of a project folder and the creation of a new one.
class ProjectLayout {
public:
    static QString manifestFileName();
    // Project-relative, in creation order.
    static QStringList standardFolders();
    // Folder names the scanner never enters.
    static QStringList ignoredFolderNames();

    // A portable folder name for a project name; "Kivo_Project" when nothing usable is left.
    static QString suggestFolderName(const QString& projectName);

    // Creates the folder tree, manifest, README.md and .gitignore. On a failure after the root
    // was created, everything made is removed again (an earlier empty root is left empty).
    // Returns the absolute, cleaned project root.
    static Outcome<QString> create(const QString& parent, const QString& folderName,
                                   const ProjectManifest& manifest);

    static bool isProjectRoot(const QString& folder);
    // The innermost project holding `path` (a file or folder), empty when there is none.
    static QString findProjectRoot(const QString& path);
};

} // namespace kivo
