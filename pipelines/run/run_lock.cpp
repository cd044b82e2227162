#include "pipelines/run/run_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kivo::storage {

namespace {

// A lock file holds three short lines; anything longer is not one of ours.
constexpr std::int64_t kLockFileLimit = 4096;

QByteArray lockContent() {
    return QByteArray::number(qint64(::getpid())) + '\n' +
           QCoreApplication::applicationName().toUtf8() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n';
}

bool processRuns(qint64 id) {
    return id > 0 && (::kill(pid_t(id), 0) == 0 || errno == EPERM);
}

// Whether the lock file `name` was left by a process of this host that is gone, and no process
// holds its advisory lock: only then may its run's folder and the file itself be removed.
bool isAbandoned(const io::DirectoryHandle& folder, const QString& name) {
    const auto descriptor = folder.openPlainFile(name);
    if (!descriptor)
        return false;
    bool abandoned = false;
    if (const auto content = folder.readFile(name, kLockFileLimit)) {
        const QList<QByteArray> lines = content->split('\n');
        bool isNumber = false;
        const qint64 holder = lines.value(0).toLongLong(&isNumber);
        abandoned = isNumber && lines.size() >= 3 &&
                    QString::fromUtf8(lines.at(2)) == QSysInfo::machineHostName() &&
                    !processRuns(holder) && ::flock(*descriptor, LOCK_EX | LOCK_NB) == 0;
    }
    ::close(*descriptor);
    return abandoned;
}

// Made only where nothing is, a link included.
int createLockFile(const io::DirectoryHandle& folder, const QString& name) {
    return ::openat(folder.descriptor(), QFile::encodeName(name).constData(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

} // namespace

std::unique_ptr<RunLock> RunLock::take(const io::DirectoryHandle& folder, const QString& name) {
    int descriptor = createLockFile(folder, name);
    if (descriptor < 0 && errno == EEXIST && isAbandoned(folder, name) && folder.removeFile(name))
        descriptor = createLockFile(folder, name);
    if (descriptor < 0)
        return nullptr;
    const QByteArray content = lockContent();
    if (::write(descriptor, content.constData(), size_t(content.size())) != content.size() ||
        ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        folder.removeFile(name);
        return nullptr;
    }
    return std::unique_ptr<RunLock>(new RunLock(folder, name, descriptor));
}

RunLock::RunLock(const io::DirectoryHandle& folder, QString name, int descriptor)
    : folder_(folder), name_(std::move(name)), descriptor_(descriptor) {}

RunLock::~RunLock() {
    folder_.removeFile(name_);
    ::close(descriptor_);
}

} // namespace kivo::storage
