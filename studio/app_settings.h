#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

class QSettings;

namespace kivo::studio {

// The studio's per-user settings: the one owner of their keys. Every call opens the store,
// reads or writes, and closes it, so nothing is cached between calls. No call fails: a missing
// key gives its default. GUI thread.
class AppSettings {
public:
    AppSettings() = delete;

    // Where every call reads and writes: by default the user's store in the platform's native
    // format; once a file is chosen, that INI file instead, on every platform (the native store
    // cannot be moved everywhere, so a scripted run or a test that must leave the user's settings
    // alone chooses a file). An empty path goes back to the user's store. GUI thread.
    static void useStoreFile(const QString& iniFile);
    // The chosen file; empty while the user's store is in use.
    static QString storeFile();
    // The store as now chosen, open until the object goes, for the keys that other code keeps
    // of its own (the run dialog's remembered choice).
    static std::unique_ptr<QSettings> openStore();

    // Project roots, most recent first, absolute and cleaned, at most ten.
    static QStringList recentProjects();
    static void addRecentProject(const QString& projectRoot);
    static void removeRecentProject(const QString& projectRoot);
    static void clearRecentProjects();

    // The stored folder when it exists, else "Kivo Projects" in the documents folder.
    static QString defaultProjectLocation();
    static void setDefaultProjectLocation(const QString& folder);

    static bool reopenLastProject();
    static void setReopenLastProject(bool reopen);

    // Empty when no project was open; an empty path is stored as an empty text.
    static QString lastProject();
    static void setLastProject(const QString& projectRoot);

    // Points, always within 6..48.
    static int editorFontPointSize();
    static void setEditorFontPointSize(int points);

    // Debug, warning, critical or fatal as stored; anything else reads as info.
    static QtMsgType minimumLogLevel();
    static void setMinimumLogLevel(QtMsgType level);

    // The version of the window layout the studio saves and restores; the window's state is
    // saved under the same number.
    static constexpr int kLayoutVersion = 1;

    static QByteArray windowGeometry();
    // Empty unless the layout was saved by this layout version.
    static QByteArray windowState();
    static void saveWindowLayout(const QByteArray& geometry, const QByteArray& state);
    static void clearWindowLayout();

    // The path made absolute against the current folder, with "." and ".." resolved and
    // repeated or trailing separators removed.
    static QString cleanAbsolutePath(const QString& path);
};

} // namespace kivo::studio
