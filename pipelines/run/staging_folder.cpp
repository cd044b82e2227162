#include "pipelines/run/staging_folder.h"

#include "pipelines/output/run_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <cerrno>

#include <sys/stat.h>

namespace kivo::storage {

namespace {

const QString kLockSuffix = QStringLiteral(".lock");

QString newRunName() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Only what carries a name newRunName gives is a run's folder or lock; anything else in the
// staging folders was put there by someone else and is left alone.
bool isRunName(const QString& name) {
    return QUuid::fromString(name).toString(QUuid::WithoutBraces) == name;
}

// Whether nothing is at `path`, or a real entry of the type `type` (S_IFDIR, S_IFREG), never a
// link.
bool isMissingOr(const QString& path, mode_t type) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT;
    return (status.st_mode & S_IFMT) == type;
}

// A lock whose holder is gone is taken at once, whatever its age; one that another process
// holds, or that a studio on another machine wrote, is never taken, however old: a run may
// last for hours.
std::unique_ptr<QLockFile> takeLock(const QString& folder) {
    auto lock = std::make_unique<QLockFile>(folder + kLockSuffix);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

// The folders of runs that are gone, and lock files left without their folder: only real
// folders and lock files of the studio's own names, so nothing is removed through a link.
void removeAbandonedRuns(const QString& stagingFolders) {
    const QDir parent(stagingFolders);
    QSet<QString> runs;
    for (const QString& name :
         parent.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString run = name.endsWith(kLockSuffix) ? name.chopped(kLockSuffix.size()) : name;
        if (isRunName(run))
            runs.insert(run);
    }
    for (const QString& run : runs) {
        const QString folder = parent.filePath(run);
        if (!isMissingOr(folder, S_IFDIR) || !isMissingOr(folder + kLockSuffix, S_IFREG))
            continue;
        if (const auto lock = takeLock(folder))
            QDir(folder).removeRecursively();
    }
}

} // namespace

StagingFolder::StagingFolder(const QString& projectRoot) {
    const QString runs = pipelineRunsFolder(projectRoot);
    const QString stagingFolders = QDir(runs).filePath(QStringLiteral(".staging"));
    if (Status status = checkNoLinkOnPath(projectRoot, stagingFolders); !status) {
        error_ = status.error;
        return;
    }
    const QString staging = QDir(stagingFolders).filePath(newRunName());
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
