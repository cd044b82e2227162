/*
 * Gives the studio a replaceable route to the desktop: desktopLauncher() looks up the launcher at
 * each call and falls back to the built-in one while `current` is null. The built-in launcher asks
 * for files to be shown over the session D-Bus where that is available, and reports failure
 * through a callback run from the event loop, not inside the call. Both ways of reporting hang on
 * the application object, so it must exist before showItems() is called.
 */
#include "studio/desktop_launcher.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QTimer>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#define KIVO_FREEDESKTOP 1
#endif

namespace kivo::studio::platform {

namespace {

// The desktop's own services.
class SystemLauncher final : public DesktopLauncher {
public:
    void startDetached(const QString& program, const QStringList& arguments,
                       const QString& workingFolder) override {
        QProcess::startDetached(program, arguments, workingFolder);
    }

    void showItems(const QStringList& itemUrls, std::function<void()> unanswered) override {
#ifdef KIVO_FREEDESKTOP
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.FileManager1"),
                QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
            call << itemUrls << QString();
            auto* watcher =
                new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                             [unanswered = std::move(unanswered)](QDBusPendingCallWatcher* w) {
                                 const bool failed = QDBusPendingReply<>(*w).isError();
                                 // Deleted later rather than at once, because this code runs
                                 // inside the watcher's own signal.
                                 w->deleteLater();
                                 if (failed)
                                     unanswered();
                             });
            // `unanswered` has been moved into the handler, so control must not go on to the timer
            // below.
            return;
        }
#else
        Q_UNUSED(itemUrls);
#endif
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(unanswered));
    }

    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

SystemLauncher& systemLauncher() {
    static SystemLauncher launcher;
    return launcher;
}

DesktopLauncher* current = nullptr;

} // namespace

DesktopLauncher& desktopLauncher() {
    return current ? *current : systemLauncher();
}

// To undo a replacement, pass the returned pointer back: setting A gives null, then setting B
// gives A, so setting A and then null unwinds both.
DesktopLauncher* setDesktopLauncher(DesktopLauncher* launcher) {
    DesktopLauncher* previous = current;
    current = launcher;
    return previous;
}

} // namespace kivo::studio::platform
