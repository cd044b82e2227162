#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace kivo {

// Receives one line without its line feed, and whether a line feed ended it (only the last
// line of a text may lack one); returns false to stop.
using LineVisitor = std::function<bool(QByteArrayView line, bool ended)>;

// Cuts a text handed over piece by piece into lines. A text that ends in a line feed has no
// line after it; every other line, blank ones included, is handed on.
class LineSplitter {
public:
    // False once `visit` has asked to stop; later pieces are then ignored.
    bool feed(QByteArrayView piece, const LineVisitor& visit);
    // Hands on the last line when the text did not end in a line feed.
    bool finish(const LineVisitor& visit);

private:
    QByteArray partial_; // the start of a line that runs on into the next piece
    bool stopped_ = false;
};

// The lines of a text held in memory.
bool forEachLine(QByteArrayView text, const LineVisitor& visit);

// A file's lines read in pieces of 256 KiB, so that a large file is never held whole.
// Every reading starts from the beginning and runs to the end of the file, so that it can
// tell whether the file still holds what the first reading found: readings of a file that
// changed in between must never be mixed.
class FileLines {
public:
    // Readings fail for a file of more than `limit` bytes.
    FileLines(const QString& path, std::int64_t limit);

    // Hands each line to `visit` until it returns false. Fails (false) when the file cannot
    // be read, outgrows the limit, or holds other bytes than at the first complete reading.
    bool read(const LineVisitor& visit);

private:
    QFile file_;
    std::int64_t limit_;
    std::optional<std::size_t> firstDigest_;
    std::int64_t firstSize_ = 0;
};

} // namespace kivo
