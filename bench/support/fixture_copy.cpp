#include "bench/support/fixture_copy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace kivo::bench {

bool copyFixtureProject(const QString& root) {
    const QDir source(QStringLiteral(KIVO_SOURCE_DIR "/analysis/tests/data/fixture_project"));
    QDirIterator files(source.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        const QString to = QDir(root).filePath(source.relativeFilePath(from));
        if (!QDir().mkpath(QFileInfo(to).path()) || !QFile::copy(from, to))
            return false;
    }
    return true;
}

} // namespace kivo::bench
