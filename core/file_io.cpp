#include "core/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <functional>

namespace kivo::io {

namespace {

// Bytes read per step once a file has outgrown the size it reported.
constexpr std::int64_t kGrowthChunk = 1024 * 1024;

// Bytes held at a time by a copy.
constexpr qsizetype kCopyPiece = 1024 * 1024;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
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

Outcome<QByteArray> readFile(const QString& path, std::int64_t limit) {
    const QFileInfo info(path);
    if (!info.exists())
        return Outcome<QByteArray>::failure(QStringLiteral("File not found: %1").arg(native(path)));
    // A FIFO or device reports size 0 and may never end: only regular files (and folders,
    // which fail at open below) are read.
    if (!info.isFile() && !info.isDir())
        return Outcome<QByteArray>::failure(
            QStringLiteral("%1 is not a regular file.").arg(native(path)));
    if (info.isFile() && info.size() > limit)
        return Outcome<QByteArray>::failure(tooLargeMessage(path, info.size(), limit));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Outcome<QByteArray>::failure(
            QStringLiteral("Cannot open %1: %2").arg(native(path), file.errorString()));
    // The file may have grown since it was measured, so read until its end but never more than
    // one byte past the limit. Each read is sized by what is left, not by the limit: a read
    // buffer sized by the limit would reserve hundreds of MiB for every small file.
    QByteArray data;
    std::int64_t wanted = info.size() + 1;
    while (true) {
        const QByteArray chunk = file.read(wanted);
        if (chunk.isEmpty())
            break;
        data.append(chunk);
        if (std::int64_t(data.size()) > limit)
            return Outcome<QByteArray>::failure(
                tooLargeMessage(path, std::max<std::int64_t>(file.size(), data.size()), limit));
        wanted = std::min<std::int64_t>(limit - data.size() + 1, kGrowthChunk);
    }
    if (file.error() != QFileDevice::NoError)
        return Outcome<QByteArray>::failure(
            QStringLiteral("Cannot open %1: %2").arg(native(path), file.errorString()));
    return Outcome<QByteArray>::success(std::move(data));
}

QString writeFileAtomic(const QString& path, const QByteArray& data) {
    return saveAtomic(path, [&](QSaveFile& file) {
        return file.write(data) == data.size() ? QString() : writeFailed(path, file);
    });
}

QString copyFileAtomic(QIODevice& source, const QString& sourceName, const QString& path) {
    return saveAtomic(path, [&](QSaveFile& file) {
        QByteArray piece(kCopyPiece, Qt::Uninitialized);
        for (;;) {
            const qint64 read = source.read(piece.data(), piece.size());
            if (read == 0)
                return QString();
            if (read < 0)
                return failureText(QStringLiteral("Cannot read %1: %2")
                                       .arg(native(sourceName), source.errorString()));
            if (file.write(piece.constData(), read) != read)
                return writeFailed(path, file);
        }
    });
}

} // namespace kivo::io
