#pragma once

#include <QLockFile>
#include <QString>
#include <QStringList>

#include <memory>

namespace kivo::storage {

// A private folder for one pipeline run's files until they are moved into place:
// "results/pipelines/.staging/<unique name>" under the project root, beside the lock file
// "<unique name>.lock" that this process holds while the run lives. When it goes out of scope
// it is removed with whatever is left in it, and so is every folder above it that it had to
// create and that is empty again, so a run that fails leaves the project as it was. A new
// folder first removes the folders of runs that are gone (their studio was killed), whose
// locks no live process holds any more: only folders and locks of the names it gives, never
// through a link.
class StagingFolder {
public:
    explicit StagingFolder(const QString& projectRoot);
    ~StagingFolder();

    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Empty when the folder exists, else "Cannot create %1." with the first folder that could
    // not be made, or checkNoLinkOnPath's failure when a link is on the way to it; then nothing
    // was made or removed.
    const QString& error() const { return error_; }
    const QString& path() const { return path_; }

private:
    QString path_;
    QString error_;
    QStringList created_; // outermost first
    std::unique_ptr<QLockFile> lock_;
};

} // namespace kivo::storage
