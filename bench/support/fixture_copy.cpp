/*
 * Copies a folder tree file by file, rebuilding each relative path under the target; the fixture
 * variant only supplies a source folder fixed at compile time through KIVO_SOURCE_DIR.
 */
#include "bench/support/fixture_copy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace kivo::bench {

bool copyProjectFiles(const QString& source, const QString& root) {
    const QDir from(source);
    QDirIterator files(from.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString to = QDir(root).filePath(from.relativeFilePath(file));
        // QFile::copy does not overwrite, so a file already present fails the copy; files copied
        // earlier stay.
        if (!QDir().mkpath(QFileInfo(to).path()) || !QFile::copy(file, to))
            return false;
    }
    return true;
}

bool copyFixtureProject(const QString& root) {
    return copyProjectFiles(QStringLiteral(KIVO_SOURCE_DIR "/analysis/tests/data/fixture_project"),
                            root);
}

} // namespace kivo::bench
