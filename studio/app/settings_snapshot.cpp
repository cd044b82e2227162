#include "studio/app/settings_snapshot.h"

#include "studio/app_settings.h"

#include <QSettings>
#include <QVariantMap>

namespace kivo::studio {

SettingsSnapshot::SettingsSnapshot() : previousFile_(AppSettings::storeFile()) {
    // The copy is written key by key through the settings themselves: the user's store may be
    // no file at all (the native preferences of macOS).
    QVariantMap values;
    {
        const auto user = AppSettings::openStore();
        // Only the studio's own keys: not the organisation's, nor the system's defaults.
        user->setFallbacksEnabled(false);
        for (const QString& key : user->allKeys())
            values.insert(key, user->value(key));
    }
    AppSettings::useStoreFile(copy_.filePath(QStringLiteral("settings.ini")));
    const auto copy = AppSettings::openStore();
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        copy->setValue(value.key(), value.value());
}

SettingsSnapshot::~SettingsSnapshot() {
    AppSettings::useStoreFile(previousFile_);
}

} // namespace kivo::studio
