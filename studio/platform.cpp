/*
 * Passes files, folders and links to the desktop through desktopLauncher(), choosing between macOS
 * and other systems at compile time. Paths are made absolute first, and links go on only with a
 * listed scheme. The two text functions follow the same compile-time choice, so the wording fits
 * the file manager that is used.
 */
#include "studio/platform.h"

#include "studio/desktop_launcher.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace kivo::studio::platform {

void revealInFileManager(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
#ifdef Q_OS_MACOS
    desktopLauncher().startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), absolute},
                                    QDir::currentPath());
#else
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(absolute).absolutePath());
    // Sent as an encoded URL, in which a space becomes %20. The fallback holds its own copy of the
    // folder, so it does not depend on this call's locals.
    desktopLauncher().showItems({QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)},
                                [folder] { desktopLauncher().openUrl(folder); });
#endif
}

bool openWithDefaultApplication(const QString& path) {
    return desktopLauncher().openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool openExternalLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // A link without a scheme has an empty one here and is refused, as is a file: link.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("mailto"))
        return false;
    return desktopLauncher().openUrl(url);
}

QString revealActionText() {
#ifdef Q_OS_MACOS
    return QStringLiteral("Reveal in Finder");
#else
    return QStringLiteral("Show in File Manager");
#endif
}

QString fileManagerName() {
#ifdef Q_OS_MACOS
    return QStringLiteral("Finder");
#else
    return QStringLiteral("the file manager");
#endif
}

} // namespace kivo::studio::platform
