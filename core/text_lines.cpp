/*
 * Cuts text into lines without holding it whole, and reads a file that way while checking that it
 * stays the same. FileLines::read feeds pieces to a LineSplitter, which carries an unfinished line
 * over to the next piece; finish() must follow the last feed() to hand on the rest. Size and a
 * running digest tie later readings to the first complete one.
 */
#include "core/text_lines.h"

#include "core/file_io.h"

#include <QHashFunctions>

#include <unistd.h>

namespace kivo {

bool LineSplitter::feed(QByteArrayView piece, const LineVisitor& visit) {
    qsizetype start = 0;
    for (qsizetype end = piece.indexOf('\n'); !stopped_ && end >= 0;
         start = end + 1, end = piece.indexOf('\n', start)) {
        const QByteArrayView line = piece.sliced(start, end - start);
        // A line that lies whole in the piece is handed on as a view into it, which holds only
        // during the visit, as the reader reuses its buffer.
        if (partial_.isEmpty()) {
            stopped_ = !visit(line, true);
        } else {
            partial_.append(line);
            stopped_ = !visit(partial_, true);
            partial_.resize(0);
        }
    }
    if (!stopped_) {
        partial_.append(piece.sliced(start));
    }
    return !stopped_;
}

bool LineSplitter::finish(const LineVisitor& visit) {
    if (!stopped_ && !partial_.isEmpty()) {
        stopped_ = !visit(partial_, false);
        partial_.resize(0);
    }
    return !stopped_;
}

bool forEachLine(QByteArrayView text, const LineVisitor& visit) {
    LineSplitter lines;
    return lines.feed(text, visit) && lines.finish(visit);
}

FileLines::FileLines(const QString& path, std::int64_t limit) : file_(path), limit_(limit) {}

bool FileLines::read(const LineVisitor& visit) {
    constexpr qsizetype kPiece = 256 * 1024;
    if (!file_.isOpen()) {
        // Opened without waiting, and only as a regular file: a FIFO or device put in its
        // place would hold the reading for ever.
        const auto descriptor = io::openPlainFile(file_.fileName());
        if (!descriptor) {
            return false;
        }
        if (!file_.open(*descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(*descriptor);
            return false;
        }
    }
    if (!file_.seek(0)) {
        return false;
    }
    QByteArray piece(kPiece, Qt::Uninitialized);
    LineSplitter lines;
    std::size_t digest = 0;
    std::int64_t size = 0;
    for (;;) {
        const qint64 got = file_.read(piece.data(), kPiece);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        size += got;
        // Lines of earlier pieces have been visited by now, so a caller must discard them when the
        // reading fails.
        if (size > limit_) {
            return false;
        }
        digest = qHashBits(piece.constData(), std::size_t(got), digest);
        // The result is ignored on purpose: after a stop, the remaining bytes must still enter the
        // digest.
        lines.feed(QByteArrayView(piece.constData(), got), visit);
    }
    lines.finish(visit);
    if (!firstDigest_) {
        firstDigest_ = digest;
        firstSize_ = size;
        return true;
    }
    return *firstDigest_ == digest && firstSize_ == size;
}

} // namespace kivo
