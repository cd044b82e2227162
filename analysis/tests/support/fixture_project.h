#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

namespace kivo::test {

// The fixture project kept with the study layer's tests (read-only; copy it before changing it).
QString fixtureProjectSource();
// The example project that ships with the repository (read-only too).
QString exampleProjectSource();

// A private copy of the fixture project in a temporary folder, removed with the object, which
// a test may break file by file. Paths are project-relative.
class FixtureProject {
public:
    FixtureProject();
    // A private copy of another project folder, such as an example project.
    explicit FixtureProject(const QString& sourceFolder);

    QString root() const { return m_dir.path(); }
    QString path(const QString& rel) const;

    QByteArray read(const QString& rel) const;
    void write(const QString& rel, const QByteArray& bytes) const;
    QJsonObject readJson(const QString& rel) const;
    void writeJson(const QString& rel, const QJsonObject& object) const;
    // Sets the given keys of the JSON object file, keeping all others.
    void setKeys(const QString& rel, const QJsonObject& keys) const;
    void remove(const QString& rel) const;

private:
    QTemporaryDir m_dir;
};

} // namespace kivo::test
