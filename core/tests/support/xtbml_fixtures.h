#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

namespace kivo::test {

// The published XTbML tables live outside the repository; tests that need them skip when the
// folder is absent.
inline QString xtbmlFixturesDir() {
    const QDir dir(QStringLiteral(KIVO_FIXTURES_DIR "/xtbml"));
    return dir.exists() ? dir.absolutePath() : QString();
}

// The published tables that hold rates of mortality: all but the projection scale.
inline QStringList mortalityFixtureFiles(const QString& dir) {
    QStringList files = QDir(dir).entryList({QStringLiteral("*.xml")}, QDir::Files);
    files.removeAll(QStringLiteral("t2583.xml"));
    return files;
}

} // namespace kivo::test

#define KIVO_REQUIRE_XTBML_FIXTURES(dirVariable)                                                   \
    const QString dirVariable = kivo::test::xtbmlFixturesDir();                                    \
    if (dirVariable.isEmpty())                                                                     \
    GTEST_SKIP() << "Published XTbML tables not found in " KIVO_FIXTURES_DIR "/xtbml"
