#pragma once

#include "core/project_index.h"

#include <QString>

namespace kivo::studio {

// The folder "results/.staging/<id>" of a project where a run's chunk files wait until its
// results folder exists. Whoever writes the first chunk file creates it; the run then either
// moves it into the results folder as "chunks" or discards it.
class StagingFolder {
public:
    // No staging folder: the run keeps no chunk files.
    StagingFolder() = default;
    StagingFolder(QString projectRoot, QString path);

    // A fresh folder for a run whose configuration keeps chunk files, otherwise none. Creates
    // nothing on disk.
    static StagingFolder choose(const ProjectIndex& project, const QString& runConfig);

    bool isSet() const { return !path_.isEmpty(); }
    // Empty when there is none, or once it was moved or kept.
    const QString& path() const { return path_; }

    // Renames the folder, when it exists, to "chunks" inside `resultsFolder`, then removes the
    // project's "results/.staging" if that left it empty. When the rename fails the chunk files
    // stay where they are and the returned warning names both folders. Either way the folder
    // is no longer this object's to discard. Returns an empty text on success or when nothing
    // was staged.
    QString moveInto(const QString& resultsFolder);

    // Deletes the folder with everything in it, but only a folder that lies inside the
    // project's "results/.staging"; any other path is logged and left alone.
    void discard();

private:
    QString projectRoot_;
    QString path_;
};

} // namespace kivo::studio
