#pragma once

#include "core/directory_handle.h"

#include <QString>

#include <memory>

namespace kivo::storage {

// The lock of one run's staging folder: the file "<run>.lock" beside it, made and held by this
// process while the run lives, in QLockFile's form (process id, program name, host, one a
// line) and under an advisory lock, so the folders of runs whose studio is gone can be told
// from live ones. Made, read and removed only through the descriptor of the folder that holds
// it, never through a link. The folder handle must outlive the lock.
class RunLock {
public:
    // The lock `name` in `folder`, taken when no file is there or when the one there was left
    // by a process of this host that is gone and that nothing holds any more, whatever its
    // age: a run may last for hours. A lock written on another host is never taken. Null when
    // it is not taken.
    static std::unique_ptr<RunLock> take(const io::DirectoryHandle& folder, const QString& name);
    ~RunLock(); // removes the file

    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    RunLock(const io::DirectoryHandle& folder, QString name, int descriptor);

    const io::DirectoryHandle& folder_; // not owned
    QString name_;
    int descriptor_;
};

} // namespace kivo::storage
