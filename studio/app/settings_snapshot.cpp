#include "studio/app/settings_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace kivo::studio {

namespace {

void pointSettingsAt(const QString& folder) {
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, folder);
}

} // namespace

SettingsSnapshot::SettingsSnapshot()
    : userFolder_(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)) {
    const QString userFile = QSettings().fileName();
    pointSettingsAt(copy_.path());
    const QString copyFile = QSettings().fileName();
    if (QFileInfo::exists(userFile)) {
        QDir().mkpath(QFileInfo(copyFile).absolutePath());
        QFile::copy(userFile, copyFile);
    }
}

SettingsSnapshot::~SettingsSnapshot() {
    pointSettingsAt(userFolder_);
}

} // namespace kivo::studio
