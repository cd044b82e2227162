#pragma once

#include "studio/desktop_launcher.h"

#include <QStringList>

namespace kivo::studio::test {

// Stands in for the desktop while it lives: records every launch as one line of text instead
// of starting a file manager or a browser, and puts the previous launcher back when it goes.
//   "start <program> <arguments...> (in <folder>)"
//   "showItems <url>..."
//   "open <url>"
class RecordingLauncher final : public platform::DesktopLauncher {
public:
    // `fileManagerAnswers`: whether a file manager takes ShowItems requests; without one the
    // request's fallback runs at once.
    explicit RecordingLauncher(bool fileManagerAnswers = true);
    ~RecordingLauncher() override;
    RecordingLauncher(const RecordingLauncher&) = delete;
    RecordingLauncher& operator=(const RecordingLauncher&) = delete;

    void startDetached(const QString& program, const QStringList& arguments,
                       const QString& workingFolder) override;
    void showItems(const QStringList& itemUrls, std::function<void()> unanswered) override;
    bool openUrl(const QUrl& url) override;

    QStringList launches;

private:
    bool fileManagerAnswers_;
    platform::DesktopLauncher* previous_;
};

} // namespace kivo::studio::test
