/*
 * Puts itself in place as the desktop launcher on construction and appends a line of text for each
 * request it receives.
 */
#include "studio/testing/recording_launcher.h"

namespace kivo::studio::test {

// The launcher being replaced is kept for the destructor, so nested recorders must go in reverse
// order of creation.
RecordingLauncher::RecordingLauncher(bool fileManagerAnswers)
    : fileManagerAnswers_(fileManagerAnswers), previous_(platform::setDesktopLauncher(this)) {}

RecordingLauncher::~RecordingLauncher() {
    platform::setDesktopLauncher(previous_);
}

void RecordingLauncher::startDetached(const QString& program, const QStringList& arguments,
                                      const QString& workingFolder) {
    launches << QStringLiteral("start %1 %2 (in %3)")
                    .arg(program, arguments.join(QLatin1Char(' ')), workingFolder);
}

void RecordingLauncher::showItems(const QStringList& itemUrls, std::function<void()> unanswered) {
    // Recorded before the fallback runs, so that launches made by the fallback come after this
    // line.
    launches << QStringLiteral("showItems ") + itemUrls.join(QLatin1Char(' '));
    if (!fileManagerAnswers_)
        unanswered();
}

bool RecordingLauncher::openUrl(const QUrl& url) {
    launches << QStringLiteral("open ") + url.toString();
    return true;
}

} // namespace kivo::studio::test
