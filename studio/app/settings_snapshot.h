#pragma once

#include <QString>
#include <QTemporaryDir>

namespace kivo::studio {

// Keeps a scripted run from changing the user's settings: while it lives, the settings store
// is a copy of the user's in a file of a temporary folder, so the studio reads what the user
// set (the reopen flag, the log level, the layout) and what it writes (recent projects, the
// last project, the layout) is thrown away with the copy.
class SettingsSnapshot {
public:
    SettingsSnapshot();
    ~SettingsSnapshot();
    SettingsSnapshot(const SettingsSnapshot&) = delete;
    SettingsSnapshot& operator=(const SettingsSnapshot&) = delete;

private:
    QTemporaryDir copy_;
    QString previousFile_;
};

} // namespace kivo::studio
