/*
 * Computes SHA-256 digests as hexadecimal text. fileSha256 opens a path and leaves the work to
 * openFileSha256, which reads piece by piece so that memory use does not grow with the file, while
 * bytesSha256 hashes a buffer in one go.
 */
#include "pipelines/source/file_digest.h"

#include "core/file_io.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace kivo::storage {

namespace {

constexpr qsizetype kHashPiece = 1024 * 1024;

} // namespace

QString fileSha256(const QString& path) {
    const auto descriptor = io::openPlainFile(path);
    if (!descriptor)
        return QString();
    QString sha256 = openFileSha256(*descriptor);
    ::close(*descriptor);
    return sha256;
}

QString openFileSha256(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(kHashPiece, Qt::Uninitialized);
    // A file that grows while it is hashed is hashed as it was measured.
    for (off_t offset = 0; offset < status.st_size;) {
        // pread leaves the descriptor's own position alone, so the caller's position neither
        // matters nor moves. A 2.5 MiB file is read as 1, 1 and 0.5 MiB when no read comes up
        // short.
        const ssize_t read =
            ::pread(descriptor, piece.data(),
                    size_t(std::min<off_t>(kHashPiece, status.st_size - offset)), offset);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return QString();
        // The file shrank meanwhile; the digest covers the bytes read so far.
        if (read == 0)
            break;
        hash.addData(QByteArrayView(piece.constData(), read));
        offset += read;
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString bytesSha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace kivo::storage
