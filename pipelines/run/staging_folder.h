#pragma once

#include "core/directory_handle.h"
#include "pipelines/run/run_lock.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace kivo::storage {

// A private folder for one pipeline run's files until they are moved into place:
// "results/pipelines/.staging/<unique name>" under the project root, beside the lock file
// "<unique name>.lock" that this process holds while the run lives. Everything is done through
// descriptors opened from the project root one folder at a time, never through a link: a
// folder on the way swapped for a link at any moment leads to a refusal, and the run's own
// folder stays the folder made here wherever it is moved. When it goes out of scope it is
// emptied and removed, and so is every folder above it that it had to create and that is empty
// again, so a run that fails leaves the project as it was. A new folder first removes the
// folders of runs that are gone (their studio was killed), whose locks no live process holds
// any more: only folders and locks of the names it gives.
class StagingFolder {
public:
    explicit StagingFolder(const QString& projectRoot);
    ~StagingFolder();

    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Empty when the folder exists, else "Cannot create %1." with the first folder that could
    // not be made, or openProjectFolder's failure when a link is on the way to it; then nothing
    // was made or removed.
    const QString& error() const { return error_; }
    // The project root as the run opened it, and the run's own folder.
    const io::DirectoryHandle& projectRoot() const { return root_; }
    const io::DirectoryHandle& folder() const { return folder_; }

private:
    io::DirectoryHandle root_;
    io::DirectoryHandle stagingFolders_; // ".staging", shared with other runs
    io::DirectoryHandle folder_;
    QString name_;
    QString error_;
    QStringList created_; // relative to the root, outermost first
    std::unique_ptr<RunLock> lock_;
};

} // namespace kivo::storage
