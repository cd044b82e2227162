#pragma once

#include <QString>
#include <QUrl>

// Handing files to the desktop. GUI thread.
namespace kivo::studio::platform {

// Shows the file selected in the desktop's file manager, started detached; reports nothing.
// macOS: "/usr/bin/open -R <absolute path>". Elsewhere: the freedesktop file manager's
// ShowItems over D-Bus, and the containing folder opened by the desktop when no file manager
// answers. A relative path is taken against the current folder.
void revealInFileManager(const QString& path);

// Opens the file with the desktop's default application; whether the desktop took it.
bool openWithDefaultApplication(const QString& path);

// Hands a web or mail link (http, https, mailto) to the desktop; any other link is refused.
// Whether the desktop took it.
bool openExternalLink(const QUrl& url);

// The reveal command's text, the same in every language: "Reveal in Finder" on macOS,
// "Show in File Manager" elsewhere.
QString revealActionText();

// The desktop's file manager as a sentence names it: "Finder" on macOS, "the file manager"
// elsewhere.
QString fileManagerName();

} // namespace kivo::studio::platform
