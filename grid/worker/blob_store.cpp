#include "grid/worker/blob_store.h"

#include "core/file_io.h"
#include "grid/worker/content_address.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kivo::grid {

namespace {

constexpr qsizetype kShownHashLength = 12;

// Copies `from` into a new file `to`, never replacing one. QFile::copy goes through a temporary
// file and a rename, which costs ten times as much and is paid for every file of every job.
bool copyToNewFile(const QString& from, const QString& to) {
    constexpr qint64 kChunkBytes = 1 << 20;
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly) ||
        !target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    QByteArray chunk(static_cast<qsizetype>(std::clamp<qint64>(source.size(), 1, kChunkBytes)),
                     Qt::Uninitialized);
    for (;;) {
        const qint64 read = source.read(chunk.data(), chunk.size());
        if (read == 0 && target.flush())
            return true;
        if (read <= 0 || target.write(chunk.constData(), read) != read)
            break;
    }
    // A partial copy must not pass for the file.
    target.remove();
    return false;
}

// Whether `path` is `base` or lies below it; both canonical.
bool isWithin(const QString& path, const QString& base) {
    return path == base || path.startsWith(base + QLatin1Char('/'));
}

} // namespace

QString BlobStore::blobPath(const QString& hash) const {
    return QDir(m_root).filePath(QStringLiteral("blobs/%1/%2").arg(hash.left(2), hash));
}

bool BlobStore::contains(const QString& hash) const {
    return isSha256Hex(hash) && QFileInfo::exists(blobPath(hash));
}

QString BlobStore::put(const QString& hash, const QByteArray& content) {
    if (!isSha256Hex(hash))
        return QStringLiteral("Invalid content hash.");
    // Checked before anything is written, so no file of this name ever holds other bytes.
    if (sha256Hex(content) != hash)
        return QStringLiteral("Received data does not match its hash %1.")
            .arg(hash.left(kShownHashLength));
    const QString path = blobPath(hash);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("Cannot create the cache folder %1.")
            .arg(QDir::toNativeSeparators(folder));
    // A temporary file beside the blob, renamed over it once complete.
    return io::writeFileAtomic(path, content);
}

QString BlobStore::materialize(const QList<BundleFile>& files, const QString& jobFolder) const {
    QDir job(jobFolder);
    if (job.exists() && !job.removeRecursively())
        return QStringLiteral("Cannot clear %1.").arg(jobFolder);
    if (!QDir().mkpath(jobFolder))
        return QStringLiteral("Cannot create %1.").arg(jobFolder);
    const QString base = QFileInfo(jobFolder).canonicalFilePath();

    for (const BundleFile& file : files) {
        if (!isSafeRelativePath(file.path))
            return QStringLiteral("Refusing unsafe path \"%1\".").arg(file.path);
        if (!contains(file.sha256))
            return QStringLiteral("Missing content for %1.").arg(file.path);
        const QString target = QDir(base).filePath(file.path);
        const QString folder = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(folder))
            return QStringLiteral("Cannot create the folder for %1.").arg(file.path);
        // A whole-segment comparison: "<base>x/..." shares the prefix but lies outside.
        if (!isWithin(QFileInfo(folder).canonicalFilePath(), base))
            return QStringLiteral("Refusing path \"%1\" outside the job folder.").arg(file.path);
        if (!copyToNewFile(blobPath(file.sha256), target))
            return QStringLiteral("Cannot write %1.").arg(file.path);
    }
    return {};
}

} // namespace kivo::grid
