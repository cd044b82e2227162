#include "pipelines/run/staging_folder.h"

#include "pipelines/output/run_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

namespace kivo::storage {

namespace {

const QString kLockSuffix = QStringLiteral(".lock");

// A lock whose holder is gone is taken at once, whatever its age; one a live process holds is
// never taken.
std::unique_ptr<QLockFile> takeLock(const QString& folder) {
    auto lock = std::make_unique<QLockFile>(folder + kLockSuffix);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

// The folders of runs that are gone, and lock files left without their folder. Links are not
// followed: only real folders are removed.
void removeAbandonedRuns(const QString& stagingFolders) {
    const QDir parent(stagingFolders);
    QSet<QString> runs;
    for (const QString& name :
         parent.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks))
        runs.insert(name);
    for (const QString& name :
         parent.entryList({QLatin1Char('*') + kLockSuffix}, QDir::Files | QDir::Hidden))
        runs.insert(name.chopped(kLockSuffix.size()));
    for (const QString& run : runs) {
        const QString folder = parent.filePath(run);
        if (const auto lock = takeLock(folder)) {
            if (!QFileInfo(folder).isSymLink())
                QDir(folder).removeRecursively();
        }
    }
}

} // namespace

StagingFolder::StagingFolder(const QString& projectRoot) {
    const QString runs = pipelineRunsFolder(projectRoot);
    const QString stagingFolders = QDir(runs).filePath(QStringLiteral(".staging"));
    const QString staging =
        QDir(stagingFolders).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QStringList missing{staging};
    for (QString folder = stagingFolders; !QFileInfo::exists(folder) && folder != projectRoot;
         folder = QFileInfo(folder).path())
        missing.prepend(folder);
    for (const QString& folder : missing) {
        if (folder == staging) {
            removeAbandonedRuns(stagingFolders);
            // Taken before the folder exists, so no other run ever finds the folder unlocked.
            lock_ = takeLock(staging);
        }
        if ((folder == staging && !lock_) || !QDir().mkdir(folder)) {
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
    lock_.reset(); // removes the lock file
    // rmdir leaves a folder that has gained content, such as the run folders of this and other
    // runs, in place.
    for (auto folder = created_.crbegin(); folder != created_.crend(); ++folder)
        QDir().rmdir(*folder);
    if (!path_.isEmpty())
        QDir().rmdir(QFileInfo(path_).path()); // ".staging", shared with other runs
}

} // namespace kivo::storage
