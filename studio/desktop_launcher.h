#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// The seam between the studio and the desktop: everything the platform functions start goes
// through the launcher in use, so tests can record the launches instead of starting a file
// manager or a browser. GUI thread.
namespace kivo::studio::platform {

class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;

    // Starts the program detached, without waiting for it or checking that it started.
    virtual void startDetached(const QString& program, const QStringList& arguments,
                               const QString& workingFolder) = 0;
    // Asks the freedesktop file manager to show the items (file URLs) selected; calls
    // `unanswered` later, on the GUI thread, when no file manager takes the request.
    virtual void showItems(const QStringList& itemUrls, std::function<void()> unanswered) = 0;
    // Hands the URL to the desktop services; whether they accepted it.
    virtual bool openUrl(const QUrl& url) = 0;
};

// The launcher in use: the desktop's own unless another was set.
DesktopLauncher& desktopLauncher();

// Makes `launcher` (not owned; null puts the desktop's own back) the one in use and returns
// the one it replaces, or null when that was the desktop's own.
DesktopLauncher* setDesktopLauncher(DesktopLauncher* launcher);

} // namespace kivo::studio::platform
