#include "studio/desktop_trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

namespace kivo::studio::platform {

namespace {

#ifndef Q_OS_MACOS
// The record of where a trashed item stood and when it went, as the desktop's trash reads it.
QByteArray trashInfo(const QString& absolutePath, const QDateTime& deletion) {
    return "[Trash Info]\nPath=" + QUrl::toPercentEncoding(absolutePath, "/") +
           "\nDeletionDate=" + deletion.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
           "\n";
}

// Claims a free name in the trash by creating its record first, so two moves never share one.
// Returns the name, or empty when no record could be written.
QString claimName(const QDir& info, const QString& fileName, const QByteArray& record) {
    const QString base = QFileInfo(fileName).completeBaseName();
    const QString suffix = QFileInfo(fileName).suffix();
    for (int n = 1; n < 10000; ++n) {
        const QString candidate =
            n == 1 ? fileName
                   : QStringLiteral("%1 %2%3").arg(base).arg(n).arg(
                         suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        QFile file(info.filePath(candidate + QStringLiteral(".trashinfo")));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.write(record) == record.size() && file.flush())
                return candidate;
            file.remove();
            return {};
        }
        if (!file.exists())
            return {}; // the folder refuses new files
    }
    return {};
}
#endif

} // namespace

QString homeTrashFolder() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            return {};
        dataHome = QDir(home).filePath(QStringLiteral(".local/share"));
    }
    return QDir(dataHome).filePath(QStringLiteral("Trash"));
}

bool moveToTrash(const QString& path) {
#ifdef Q_OS_MACOS
    return QFile::moveToTrash(path);
#else
    const QFileInfo item(path);
    const QString trash = homeTrashFolder();
    if (!item.exists() && !item.isSymLink())
        return false;
    if (trash.isEmpty() || !QDir().mkpath(trash + QStringLiteral("/files")) ||
        !QDir().mkpath(trash + QStringLiteral("/info")))
        return false;
    const QString absolute = QDir::cleanPath(item.absoluteFilePath());
    const QDir info(trash + QStringLiteral("/info"));
    const QString name =
        claimName(info, item.fileName(), trashInfo(absolute, QDateTime::currentDateTime()));
    if (name.isEmpty())
        return false;
    // A plain rename: the item never leaves its file system, and is never copied half-way.
    const QString target = QDir(trash + QStringLiteral("/files")).filePath(name);
    if (std::rename(QFile::encodeName(absolute).constData(),
                    QFile::encodeName(target).constData()) == 0)
        return true;
    QFile::remove(info.filePath(name + QStringLiteral(".trashinfo")));
    return false;
#endif
}

} // namespace kivo::studio::platform
