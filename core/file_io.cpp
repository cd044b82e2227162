#include "core/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::io {

namespace {

// Bytes read per step once a file has outgrown the size it reported.
constexpr std::int64_t kGrowthChunk = 1024 * 1024;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString cannotOpen(const QString& path, int error) {
    return QStringLiteral("Cannot open %1: %2").arg(native(path), errorText(error));
}

// Up to `size` bytes into `buffer`, fewer only at the end of the file; -1 on a read error.
std::int64_t readSome(int descriptor, char* buffer, std::int64_t size) {
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t read = ::read(descriptor, buffer + done, size_t(size - done));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        done += read;
    }
    return done;
}

QString tooLargeMessage(const QString& path, std::int64_t size, std::int64_t limit) {
    constexpr double mebibyte = 1024.0 * 1024.0;
    // Filled in one step: a path holding "%2" must not take the size's place.
    return QStringLiteral("%1 is %2 MB, above the %3 MB limit for in-memory files. Convert large "
                          "data to Parquet.")
        .arg(native(path), QString::number(double(size) / mebibyte, 'f', 1),
             QString::number(limit / (1024 * 1024)));
}

QString writeFailed(const QString& path, const QSaveFile& file) {
    return failureText(
        QStringLiteral("Write failed for %1: %2").arg(native(path), file.errorString()));
}

// Replaces `path` in one step with what `fill` writes into the file; `fill` returns the text of
// its own failure, empty when it wrote everything.
QString saveAtomic(const QString& path, const std::function<QString(QSaveFile&)>& fill) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return failureText(QStringLiteral("Cannot create folder %1").arg(native(folder)));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failureText(
            QStringLiteral("Cannot write %1: %2").arg(native(path), file.errorString()));
    QString error = fill(file);
    // Flush before committing: QSaveFile::commit() does not report an error raised while its
    // buffer is written out, and would put a truncated file in place of the old one.
    if (error.isEmpty() && !file.flush())
        error = writeFailed(path, file);
    if (!error.isEmpty()) {
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return failureText(
            QStringLiteral("Could not save %1: %2").arg(native(path), file.errorString()));
    return {};
}

} // namespace

Outcome<int> plainFileDescriptor(int descriptor, const QString& path) {
    if (descriptor < 0) {
        const int openError = errno;
        if (openError == ENOENT)
            return Outcome<int>::failure(QStringLiteral("File not found: %1").arg(native(path)));
        return Outcome<int>::failure(cannotOpen(path, openError));
    }
    struct stat status {};
    const int statusError = ::fstat(descriptor, &status) == 0 ? 0 : errno;
    if (statusError == 0 && S_ISREG(status.st_mode))
        return Outcome<int>::success(descriptor);
    ::close(descriptor);
    if (statusError != 0 || S_ISDIR(status.st_mode))
        return Outcome<int>::failure(cannotOpen(path, statusError ? statusError : EISDIR));
    // A FIFO or device may never end, or never answer at all.
    return Outcome<int>::failure(QStringLiteral("%1 is not a regular file.").arg(native(path)));
}

Outcome<int> openPlainFile(const QString& path) {
    return plainFileDescriptor(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), path);
}

Outcome<QByteArray> readOpenFile(int descriptor, const QString& path, std::int64_t limit) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return Outcome<QByteArray>::failure(cannotOpen(path, errno));
    const std::int64_t size = status.st_size;
    if (size > limit)
        return Outcome<QByteArray>::failure(tooLargeMessage(path, size, limit));
    // The file may have grown since it was measured, so read until its end but never more than
    // one byte past the limit. Each read is sized by what is left, not by the limit: a read
    // buffer sized by the limit would reserve hundreds of MiB for every small file.
    QByteArray data;
    std::int64_t wanted = size + 1;
    for (;;) {
        const qsizetype start = data.size();
        data.resize(start + wanted);
        const std::int64_t read = readSome(descriptor, data.data() + start, wanted);
        if (read < 0) {
            const int readError = errno;
            return Outcome<QByteArray>::failure(
                QStringLiteral("Cannot read %1: %2").arg(native(path), errorText(readError)));
        }
        data.resize(start + read);
        if (std::int64_t(data.size()) > limit)
            return Outcome<QByteArray>::failure(
                tooLargeMessage(path, std::max<std::int64_t>(size, data.size()), limit));
        // A read that comes short has met the end of the file.
        if (read < wanted)
            break;
        wanted = std::min<std::int64_t>(limit - data.size() + 1, kGrowthChunk);
    }
    return Outcome<QByteArray>::success(std::move(data));
}

Outcome<QByteArray> readFile(const QString& path, std::int64_t limit) {
    const auto descriptor = openPlainFile(path);
    if (!descriptor)
        return fail(descriptor);
    auto data = readOpenFile(*descriptor, path, limit);
    ::close(*descriptor);
    return data;
}

Outcome<QByteArray> readFileStart(const QString& path, std::int64_t bytes) {
    const auto descriptor = openPlainFile(path);
    if (!descriptor)
        return fail(descriptor);
    QByteArray data(bytes, Qt::Uninitialized);
    const std::int64_t read = readSome(*descriptor, data.data(), bytes);
    const int readError = errno;
    ::close(*descriptor);
    if (read < 0)
        return Outcome<QByteArray>::failure(
            QStringLiteral("Cannot read %1: %2").arg(native(path), errorText(readError)));
    data.truncate(read);
    return Outcome<QByteArray>::success(std::move(data));
}

QString writeFileAtomic(const QString& path, const QByteArray& data) {
    return saveAtomic(path, [&](QSaveFile& file) {
        return file.write(data) == data.size() ? QString() : writeFailed(path, file);
    });
}

} // namespace kivo::io
