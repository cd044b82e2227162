/*
 * Switches the settings store to a file in a temporary folder on construction and back on
 * destruction.
 */
#include "studio/testing/isolated_settings.h"

#include "studio/app_settings.h"

namespace kivo::studio::test {

IsolatedSettings::IsolatedSettings() : previousFile_(AppSettings::storeFile()) {
    AppSettings::useStoreFile(dir_.filePath(QStringLiteral("settings.ini")));
}

IsolatedSettings::~IsolatedSettings() {
    // Runs before dir_ is destroyed, so the store leaves the folder first.
    AppSettings::useStoreFile(previousFile_);
}

} // namespace kivo::studio::test
