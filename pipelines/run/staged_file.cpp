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

// Copies a plain file to `to` through the atomic writer, a piece at a time, opening it without
// following a link, or waiting on a special file, that may have replaced it since it was
// checked.
Status copyPlainFile(const QString& from, const QString& to) {
    const auto cannotOpen = [&from](const QString& why) {
        return Status::failure(
            QStringLiteral("Cannot open %1: %2").arg(QDir::toNativeSeparators(from), why));
    };
    // Non-blocking, so a FIFO put there cannot hold the run waiting for a writer.
    const int fd =
        ::open(nativeName(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return cannotOpen(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return cannotOpen(QStringLiteral("not a plain file"));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return cannotOpen(file.errorString());
    }
    const QString error = io::copyFileAtomic(file, from, to);
    return error.isEmpty() ? Status::success() : Status::failure(error);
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
    return copyPlainFile(from, to);
}

} // namespace kivo::storage
