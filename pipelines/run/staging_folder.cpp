#include "pipelines/run/staging_folder.h"

#include "pipelines/output/run_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace kivo::storage {

StagingFolder::StagingFolder(const QString& projectRoot) {
    const QString runs = pipelineRunsFolder(projectRoot);
    const QString staging = QDir(runs).filePath(
        QStringLiteral(".staging/") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QStringList missing;
    for (QString folder = staging; !QFileInfo::exists(folder) && folder != projectRoot;
         folder = QFileInfo(folder).path())
        missing.prepend(folder);
    for (const QString& folder : missing) {
        if (!QDir().mkdir(folder)) {
            // Named as the run folder's own creation names it when the runs folder fails.
            error_ = QStringLiteral("Cannot create %1.")
                         .arg(QDir::toNativeSeparators(runs.startsWith(folder) ? runs : folder));
            return;
        }
        created_.append(folder);
    }
    path_ = staging;
}

StagingFolder::~StagingFolder() {
    if (!path_.isEmpty())
        QDir(path_).removeRecursively();
    // rmdir leaves a folder that has gained content, such as the run folders of this and other
    // runs, in place.
    for (auto folder = created_.crbegin(); folder != created_.crend(); ++folder)
        QDir().rmdir(*folder);
    if (!path_.isEmpty())
        QDir().rmdir(QFileInfo(path_).path()); // ".staging", shared with other runs
}

} // namespace kivo::storage
