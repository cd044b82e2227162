/*
 * Copies a project folder into a temporary directory and lets a test read, change and delete files
 * in that copy by relative path. File names are resolved through path(), the JSON methods are
 * built on read and write, and setKeys chains the two. Problems are recorded with ADD_FAILURE,
 * which marks the test failed but lets it run on, so a failed read still returns to its caller.
 */
#include "analysis/tests/support/fixture_project.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace kivo::test {

QString fixtureProjectSource() {
    return QStringLiteral(KIVO_TEST_DATA_DIR "/fixture_project");
}

QString exampleProjectSource() {
    return QStringLiteral(KIVO_SOURCE_DIR "/examples/coastal_life");
}

FixtureProject::FixtureProject() : FixtureProject(fixtureProjectSource()) {}

FixtureProject::FixtureProject(const QString& sourceFolder) {
    const QDir source(sourceFolder);
    // Hidden adds the dot files, which a plain listing leaves out. Folders are not listed
    // themselves, so an empty one does not reach the copy.
    QDirIterator files(source.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        const QString to = path(source.relativeFilePath(from));
        // QFile::copy creates no folders, so the parent must exist first.
        QDir().mkpath(QFileInfo(to).path());
        if (!QFile::copy(from, to))
            ADD_FAILURE() << "Could not copy " << from.toStdString();
    }
}

QString FixtureProject::path(const QString& rel) const {
    return QDir(root()).filePath(rel);
}

QByteArray FixtureProject::read(const QString& rel) const {
    QFile file(path(rel));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "Could not read " << rel.toStdString();
    return file.readAll();
}

void FixtureProject::write(const QString& rel, const QByteArray& bytes) const {
    const QString target = path(rel);
    QDir().mkpath(QFileInfo(target).path());
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "Could not write " << target.toStdString();
}

// Text that is not a JSON object gives an empty object; setKeys would then write just its own
// keys.
QJsonObject FixtureProject::readJson(const QString& rel) const {
    return QJsonDocument::fromJson(read(rel)).object();
}

void FixtureProject::writeJson(const QString& rel, const QJsonObject& object) const {
    write(rel, QJsonDocument(object).toJson(QJsonDocument::Indented));
}

void FixtureProject::setKeys(const QString& rel, const QJsonObject& keys) const {
    QJsonObject object = readJson(rel);
    for (auto key = keys.begin(); key != keys.end(); ++key)
        object.insert(key.key(), key.value());
    writeJson(rel, object);
}

void FixtureProject::remove(const QString& rel) const {
    if (!QFile::remove(path(rel)))
        ADD_FAILURE() << "Could not remove " << rel.toStdString();
}

} // namespace kivo::test
