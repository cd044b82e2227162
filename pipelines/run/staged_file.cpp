#include "pipelines/run/staged_file.h"

#include "core/file_io.h"
#include "pipelines/run/runner_answer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::storage {

namespace {

QByteArray nativeName(const QString& path) {
    return QFile::encodeName(path);
}

// The bytes of a plain file, read without following a link that may have replaced it since it
// was checked.
Outcome<QByteArray> readPlainFile(const QString& path) {
    const auto cannotOpen = [&path](const QString& why) {
        return Outcome<QByteArray>::failure(
            QStringLiteral("Cannot open %1: %2").arg(QDir::toNativeSeparators(path), why));
    };
    const int fd = ::open(nativeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return cannotOpen(QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return cannotOpen(file.errorString());
    }
    return Outcome<QByteArray>::success(file.readAll());
}

} // namespace

bool isStaged(const QString& path) {
    struct stat status {};
    return ::lstat(nativeName(path).constData(), &status) == 0;
}

Status checkStagedFile(const QString& path) {
    struct stat status {};
    const QString native = QDir::toNativeSeparators(path);
    if (::lstat(nativeName(path).constData(), &status) != 0)
        return Status::failure(runnerFailureText(QStringLiteral("left no file %1").arg(native)));
    if (!S_ISREG(status.st_mode))
        return Status::failure(runnerFailureText(
            QStringLiteral("left %1 as a link or special file, not a plain file").arg(native)));
    return Status::success();
}

Status moveStagedFile(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    // rename moves a link itself, never what it points to.
    if (std::rename(nativeName(from).constData(), nativeName(to).constData()) == 0)
        return Status::success();
    const auto bytes = readPlainFile(from);
    if (!bytes)
        return fail(bytes);
    const QString error = io::writeFileAtomic(to, *bytes);
    return error.isEmpty() ? Status::success() : Status::failure(error);
}

} // namespace kivo::storage
