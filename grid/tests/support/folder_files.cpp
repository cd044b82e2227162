/*
 * File helpers for tests that report I/O trouble as GoogleTest failures and carry on instead of
 * returning an error.
 */
#include "grid/tests/support/folder_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace kivo::test {

QByteArray readAll(const QString& path) {
    QFile file(path);
    // EXPECT records the failure without leaving the function, so an unopened file yields an empty
    // array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "Could not read " << path.toStdString();
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    // QFile does not create missing folders; mkpath also succeeds when the folder already exists.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        << "Could not write " << path.toStdString();
}

QStringList filesBelow(const QString& folder) {
    const QDir base(folder);
    QStringList files;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        files.append(base.relativeFilePath(entries.next()));
    // Directory iteration has no guaranteed order, so sorting makes lists comparable between runs.
    files.sort();
    return files;
}

} // namespace kivo::test
