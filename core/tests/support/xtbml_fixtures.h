#pragma once

#include <QDir>
#include <QString>

namespace kivo::test {

// The published XTbML tables live outside the repository; tests that need them skip when the
// folder is absent.
inline QString xtbmlFixturesDir() {
    const QDir dir(QStringLiteral(KIVO_FIXTURES_DIR "/xtbml"));
    return dir.exists() ? dir.absolutePath() : QString();
}

} // namespace kivo::test

#define KIVO_REQUIRE_XTBML_FIXTURES(dirVariable)                                                   \
    const QString dirVariable = kivo::test::xtbmlFixturesDir();                                    \
    if (dirVariable.isEmpty())                                                                     \
    GTEST_SKIP() << "Published XTbML tables not found in " KIVO_FIXTURES_DIR "/xtbml"
