// The main of every studio test program: widgets need the application object before the first
// test runs, and every run must look the same whatever the machine's display, locale and
// user settings.
#include "studio/testing/isolated_settings.h"

#include <QApplication>
#include <QLocale>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kivo"));
    QApplication::setApplicationName(QStringLiteral("Kivo Studio"));
    // Settings written outside any test (by a static or an environment) stay out of the user's.
    const auto processSettings = std::make_unique<kivo::studio::test::IsolatedSettings>();

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
