/*
 * Checks which request the platform functions hand to the desktop for a given path. Each test that
 * launches something first makes a RecordingLauncher, calls the function and compares the recorded
 * lines with the expected ones. The remaining tests pin the fixed texts that the interface shows.
 */
#include "studio/platform.h"

#include "studio/testing/isolated_settings.h"

#include "core/tests/support/text_printers.h"
#include "studio/testing/recording_launcher.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

namespace platform = kivo::studio::platform;
using kivo::studio::test::RecordingLauncher;

namespace {

class PlatformTest : public kivo::studio::test::StudioTest {};

// A file URL as ShowItems takes it: spaces and other reserved characters percent-encoded.
QString itemUrl(const QString& path) {
    return "file://" + QString(path).replace(" ", "%20");
}

TEST_F(PlatformTest, RevealAsksTheFileManagerToShowTheFileSelected) {
    // The space in the folder's name makes the absolute paths need encoding too.
    QTemporaryDir dir("/tmp/reveal test-XXXXXX");
    const QString file = dir.filePath("runs/base.runconfig.json");
    const QString cwd = QDir::currentPath();
    const struct {
        const char* name;
        QString path;
        bool fileManagerAnswers;
        QStringList launches;
    } cases[] = {
        {"absolute path", file, true, {"showItems " + itemUrl(file)}},
        {"path that does not exist", dir.filePath("gone/x.json"), true,
         {"showItems " + itemUrl(dir.filePath("gone/x.json"))}},
        {"relative path", "docs/a b.md", true,
         {"showItems " + itemUrl(QDir::cleanPath(cwd + "/docs/a b.md"))}},
        {"no file manager answers", file, false,
         {"showItems " + itemUrl(file), "open file://" + dir.filePath("runs")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new launcher for each case starts with an empty list. When its file manager does not
        // answer, a second launch is expected that opens the containing folder, here with the
        // space left unencoded.
        RecordingLauncher launcher(c.fileManagerAnswers);
        platform::revealInFileManager(c.path);
        EXPECT_EQ(launcher.launches, c.launches);
    }
}

TEST_F(PlatformTest, OpenHandsTheAbsoluteLocalFileToTheDesktop) {
    RecordingLauncher launcher;
    EXPECT_TRUE(platform::openWithDefaultApplication("/p/docs/README.md"));
    EXPECT_TRUE(platform::openWithDefaultApplication("relative.csv"));
    EXPECT_EQ(launcher.launches,
              (QStringList{"open file:///p/docs/README.md",
                           "open file://" + QDir::cleanPath(QDir::currentPath() + "/relative.csv")}));
}

TEST_F(PlatformTest, RevealTextIsFixedEnglish) {
    EXPECT_EQ(platform::revealActionText(), "Show in File Manager");
}

TEST_F(PlatformTest, FileManagerIsNamedInWordsThatFitASentence) {
    EXPECT_EQ(platform::fileManagerName(), "the file manager");
}

} // namespace
