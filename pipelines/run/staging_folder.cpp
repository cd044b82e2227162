#include "pipelines/run/staging_folder.h"

#include "pipelines/output/run_folder.h"

#include <QDir>
#include <QSet>
#include <QUuid>

namespace kivo::storage {

namespace {

using Entry = io::DirectoryHandle::Entry;

const QString kStagingFolders = kPipelineRunsFolder + QStringLiteral("/.staging");
const QString kLockSuffix = QStringLiteral(".lock");

// Private to the studio's own account: no one else can put anything into a run's folder.
constexpr unsigned kRunFolderMode = 0700;

QString newRunName() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Only what carries a name newRunName gives is a run's folder or lock; anything else in the
// staging folders was put there by someone else and is left alone.
bool isRunName(const QString& name) {
    return QUuid::fromString(name).toString(QUuid::WithoutBraces) == name;
}

// Empties the folder `name` of `parent` through its own descriptor and removes it, once empty;
// a link there is neither followed nor removed.
void removeRunFolder(const io::DirectoryHandle& parent, const QString& name) {
    if (const auto folder = parent.openFolder(name)) {
        folder->clear();
        parent.removeEmptyFolder(name);
    }
}

// The folders of runs that are gone, and lock files left without their folder: only folders
// and lock files of the studio's own names, whose lock this process could take.
void removeAbandonedRuns(const io::DirectoryHandle& stagingFolders) {
    QSet<QString> runs;
    for (const QString& name : stagingFolders.entryNames()) {
        const QString run = name.endsWith(kLockSuffix) ? name.chopped(kLockSuffix.size()) : name;
        if (isRunName(run))
            runs.insert(run);
    }
    for (const QString& run : runs) {
        const Entry folder = stagingFolders.entry(run);
        const Entry lockFile = stagingFolders.entry(run + kLockSuffix);
        if ((folder != Entry::Missing && folder != Entry::Folder) ||
            (lockFile != Entry::Missing && lockFile != Entry::PlainFile))
            continue;
        if (const auto lock = RunLock::take(stagingFolders, run + kLockSuffix))
            removeRunFolder(stagingFolders, run);
    }
}

// Removes the folder `relative` of the project when it is empty.
void removeIfEmpty(const io::DirectoryHandle& root, const QString& relative) {
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        root.removeEmptyFolder(relative);
    } else if (const auto parent = openProjectFolder(root, relative.left(slash), false)) {
        parent->removeEmptyFolder(relative.mid(slash + 1));
    }
}

} // namespace

StagingFolder::StagingFolder(const QString& projectRoot) {
    auto root = io::DirectoryHandle::open(projectRoot);
    if (!root) {
        error_ = root.error;
        return;
    }
    root_ = std::move(*root);
    // The runs folder, named as the run folder's own creation names it when it fails.
    if (auto runs = openProjectFolder(root_, kPipelineRunsFolder, true, &created_);
        !runs) {
        error_ = runs.error;
        return;
    }
    auto stagingFolders = openProjectFolder(root_, kStagingFolders, true, &created_);
    if (!stagingFolders) {
        error_ = stagingFolders.error;
        return;
    }
    stagingFolders_ = std::move(*stagingFolders);
    removeAbandonedRuns(stagingFolders_);
    const QString name = newRunName();
    // Taken before the folder exists, so no other run ever finds the folder unlocked.
    lock_ = RunLock::take(stagingFolders_, name + kLockSuffix);
    auto folder =
        lock_ ? stagingFolders_.makeFolder(name, kRunFolderMode) : Outcome<io::DirectoryHandle>();
    if (!folder) {
        error_ = QStringLiteral("Cannot create %1.")
                     .arg(QDir::toNativeSeparators(stagingFolders_.filePath(name)));
        return;
    }
    folder_ = std::move(*folder);
    name_ = name;
}

StagingFolder::~StagingFolder() {
    // Emptied through its own descriptor, wherever it is now; its name is removed only when it
    // still names an empty folder, never a link put in its place.
    if (folder_.isOpen()) {
        folder_.clear();
        stagingFolders_.removeEmptyFolder(name_);
    }
    lock_.reset(); // removes the lock file
    // Only empty folders go, so the run folders of this and other runs stay in place.
    QStringList emptied = created_;
    if (stagingFolders_.isOpen() && !emptied.contains(kStagingFolders))
        emptied.append(kStagingFolders); // shared with other runs
    for (auto folder = emptied.crbegin(); folder != emptied.crend(); ++folder)
        removeIfEmpty(root_, *folder);
}

} // namespace kivo::storage
