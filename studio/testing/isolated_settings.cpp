#include "studio/testing/isolated_settings.h"

#include <QSettings>

namespace kivo::studio::test {

IsolatedSettings::IsolatedSettings() {
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, dir_.path());
}

} // namespace kivo::studio::test
