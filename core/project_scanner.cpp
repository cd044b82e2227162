/*
 * Walks a project folder into a flat index. A queue of pending folders drives the walk: each
 * folder taken from it is listed in a fixed order, its entries are filtered and recorded, and its
 * subfolders join the end of the queue. Once the entry limit is reached the walk stops, and what
 * was gathered is sorted by path.
 */
#include "core/project_scanner.h"

#include "core/project_layout.h"

#include <QDir>
#include <QFileInfo>
#include <QQueue>

#include <algorithm>

namespace kivo {

namespace {

struct PendingFolder {
    QString absolutePath;
    QString relativePath; // empty for the root
};

// Files and folders, hidden ones included, without symbolic links, in UTF-16 code unit order.
QFileInfoList listFolder(const QString& path) {
    QFileInfoList entries = QDir(path).entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden |
                                                         QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                     QDir::Unsorted);
    // The file system's own order may differ between machines; a fixed order decides which entries
    // survive when the limit cuts the scan.
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
    return entries;
}

bool isSkipped(const QFileInfo& entry, const QStringList& ignoredFolderNames) {
    const QString name = entry.fileName();
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".gitignore"))
        return true;
    // Only folders are ignored by name: a file with the same name stays in the index.
    return entry.isDir() && ignoredFolderNames.contains(name);
}

} // namespace

ScanResult ProjectScanner::scan(const QString& root, qint64 maxEntries) {
    ScanResult result;
    result.root = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    // The root stays set in this empty result, so validation can still report the missing
    // manifest.
    if (!QFileInfo(result.root).isDir())
        return result;

    const QStringList ignoredFolderNames = ProjectLayout::ignoredFolderNames();
    QQueue<PendingFolder> queue;
    queue.enqueue({result.root, QString()});
    while (!queue.isEmpty()) {
        const PendingFolder folder = queue.dequeue();
        for (const QFileInfo& entry : listFolder(folder.absolutePath)) {
            if (isSkipped(entry, ignoredFolderNames))
                continue;
            IndexedObject object;
            object.absolutePath = entry.absoluteFilePath();
            object.relativePath = folder.relativePath.isEmpty()
                                      ? entry.fileName()
                                      : folder.relativePath + QLatin1Char('/') + entry.fileName();
            object.isDir = entry.isDir();
            object.size = object.isDir ? 0 : entry.size();
            object.modified = entry.lastModified();
            object.type = ObjectTypeRegistry::classify(object.relativePath, object.isDir);
            // What lies inside a run's results folder never reaches the index.
            if (object.isDir && object.type.kind != ObjectKind::RunResults)
                queue.enqueue({object.absolutePath, object.relativePath});
            // Moved only now, since the queue entry above copies the object's paths.
            result.objects.append(std::move(object));
            if (result.objects.size() >= maxEntries) {
                result.truncated = true;
                // The break leaves only the loop over this folder; the emptied queue ends the
                // outer one.
                queue.clear();
                break;
            }
        }
    }

    // Paths that differ only in case compare equal and keep the order of the walk, so "A.csv"
    // stays before "a.csv".
    std::stable_sort(result.objects.begin(), result.objects.end(),
                     [](const IndexedObject& a, const IndexedObject& b) {
                         return QString::compare(a.relativePath, b.relativePath,
                                                 Qt::CaseInsensitive) < 0;
                     });
    return result;
}

} // namespace kivo
