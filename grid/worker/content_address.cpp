/*
 * Checks hashes and relative paths by their text alone, without touching the disk, and computes
 * the hash that names a content.
 */
#include "grid/worker/content_address.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStringView>

namespace kivo::grid {

namespace {

constexpr qsizetype kHashLength = 64;
constexpr qsizetype kPathLimit = 1024;

// Upper case is refused so that a content has one spelling, the one sha256Hex produces.
bool isLowerHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

// A backslash separates folders on Windows and a colon can introduce a drive, as in "C:x", so both
// are refused on every platform.
bool isRefusedCodeUnit(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7F || c == u'\\' || c == u':';
}

} // namespace

bool isSha256Hex(const QString& text) {
    if (text.size() != kHashLength)
        return false;
    for (const QChar c : text) {
        if (!isLowerHexDigit(c))
            return false;
    }
    return true;
}

bool isSafeRelativePath(const QString& path) {
    if (path.isEmpty() || path.size() > kPathLimit || path.startsWith(u'/'))
        return false;
    for (const QChar c : path) {
        if (isRefusedCodeUnit(c))
            return false;
    }
    // split keeps empty parts, so "a//b" and "a/" are refused here, while a name such as "..a"
    // passes.
    for (const QStringView part : QStringView(path).split(u'/')) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return false;
    }
    return QDir::cleanPath(path) == path;
}

QString sha256Hex(const QByteArray& content) {
    return QString::fromLatin1(
        QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

} // namespace kivo::grid
