// kivo-studio started as a real process on the offscreen platform: its options, exit codes,
// screenshots of a run's results and of a pipeline's report, and its settings left alone in
// screenshot mode.
#include "analysis/tests/support/fixture_project.h"
#include "core/build_info.h"
#include "studio/app/command_line.h"
#include "studio/app/tests/support/file_content.h"
#include "studio/app/tests/support/studio_process.h"
#include "studio/testing/screen_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

namespace kivo::studio::test {
namespace {

// The folders directly inside `folder`, dot-names left out.
QStringList foldersIn(const QString& folder) {
    // A folder that does not exist gives an empty list, so callers compare the size before they
    // take the first entry.
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

::testing::AssertionResult isPicture(const QString& path, const QSize& size) {
    // The checks run from the coarsest fault to the finest, and the returned result carries the
    // reason, so EXPECT_TRUE prints which one failed. A missing file also loads as a null image.
    const QImage image(path);
    if (image.isNull())
        return ::testing::AssertionFailure() << path.toStdString() << " is no picture";
    if (image.size() != size)
        return ::testing::AssertionFailure()
               << path.toStdString() << " is " << image.width() << "x" << image.height();
    if (isBlank(image))
        return ::testing::AssertionFailure() << path.toStdString() << " is blank";
    return ::testing::AssertionSuccess();
}

// GoogleTest builds a new fixture object for each test, so no two tests share a StudioProcess.
class StartupProcessTest : public ::testing::Test {
protected:
    StudioProcess studio_;
};

// The placeholders, such as <plan:config>, are checked together with the option names. The texts
// are decoded as UTF-8 because the first one holds a long dash.
TEST_F(StartupProcessTest, HelpListsEveryOptionAndEndsWithZero) {
    const StudioExit exit = studio_.run({"--help"});
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exit.code, 0);
    const QString help = QString::fromUtf8(exit.out);
    for (const char* text :
         {"Kivo Studio \u2014 actuarial modelling environment", "[project]",
          "Project folder (or any path inside one) to open.", "--open <relative-path>",
          "--section <n>", "--screenshot <file.png>", "--size <WxH>", "--no-restore",
          "--run <plan:config>", "--pipeline <name>", "--results-tab <n>", "--results-batch <n>",
          "--results-margin", "Show the mortality-margin band instead of the fund."})
        EXPECT_TRUE(help.contains(QString::fromUtf8(text))) << text;
}

TEST_F(StartupProcessTest, VersionPrintsTheBuildVersion) {
    const StudioExit exit = studio_.run({"--version"});
    EXPECT_EQ(exit.code, 0);
    // The whole of standard output is compared, so a stray message printed there would fail the
    // test. Name and version are those runStudio sets on the application.
    EXPECT_EQ(exit.out, ("Kivo Studio " + build::version() + "\n").toUtf8());
}

// Code 1 comes from the argument parser, before there is a window. Code 2 comes from runStudio
// after the window was built: for a "run" value that does not have exactly two parts, or for a
// project that screenshot mode could not open. The run value is examined after the project was
// opened, so its first case needs a project that does open.
TEST_F(StartupProcessTest, EarlyEndsHaveTheirCodesAndTexts) {
    const QString missing = QDir::temp().filePath("kivo-no-such-project/inside");
    const struct {
        QStringList arguments;
        int code;
        QByteArray errorLine; // a whole line on standard error
    } cases[] = {
        {{"--colour"}, 1, "Kivo Studio: Unknown option 'colour'."},
        {{"--run"}, 1, "Kivo Studio: Missing value after '--run'."},
        {{kivo::test::exampleProjectSource(), "--run", "Valuation", "--screenshot",
          studio_.picture("x.png")},
         2,
         "--run expects <runPlan>:<runConfig>"},
        {{"--no-restore", "--run", "a:b:c"}, 2, "--run expects <runPlan>:<runConfig>"},
        {{missing, "--screenshot", studio_.picture("x.png")},
         2,
         (QDir::toNativeSeparators(missing) + " is not inside a Kivo project.").toUtf8()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const StudioExit exit = studio_.run(c.arguments);
        ASSERT_TRUE(exit.finished);
        EXPECT_EQ(exit.code, c.code);
        // Log messages may share standard error with the expected text, so it is split and
        // searched for one line that matches completely.
        EXPECT_TRUE(exit.err.split('\n').contains(c.errorLine)) << exit.err.toStdString();
        // These starts end before the event loop runs, and the picture is taken inside it.
        EXPECT_FALSE(QFileInfo::exists(studio_.picture("x.png")));
    }
}

// With no project there is no scan to wait for, so the job is driven from a timer. Both starts are
// refused and logged, the file is not opened because the session is closed, and with nothing
// running the job goes straight on to the picture. Refused actions therefore still end with 0.
TEST_F(StartupProcessTest, ScreenshotWithoutAProjectRefusesTheActionsAndCapturesTheWindow) {
    const QString picture = studio_.picture("empty.png");
    const StudioExit exit =
        studio_.run({"--screenshot", picture, "--size", "1200x800", "--run", "Valuation:Quick",
                     "--pipeline", "Feed", "--open", "runs/Quick.runconfig.json"});
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exit.code, 0) << exit.err.toStdString();
    EXPECT_TRUE(isPicture(picture, QSize(1200, 800)));
    // This is how Qt 6 prints a string list to its debug stream; the plan and the configuration
    // appear as two entries, which shows that the value was split.
    EXPECT_TRUE(exit.err.contains("Could not start run QList(\"Valuation\", \"Quick\")"))
        << exit.err.toStdString();
    EXPECT_TRUE(exit.err.contains("Could not start pipeline \"Feed\"")) << exit.err.toStdString();
}

// The request is cut to 4096 on each side before the window is resized. Only the upper limit is
// checked, so a platform that makes the window smaller still passes.
TEST_F(StartupProcessTest, OversizedWindowIsHeldToTheLimit) {
    const QString picture = studio_.picture("huge.png");
    const StudioExit exit = studio_.run({"--screenshot", picture, "--size", "100000x100000"});
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exit.code, 0) << exit.err.toStdString();
    const QImage image(picture);
    EXPECT_LE(image.width(), CommandLine::kMaxWindowSide);
    EXPECT_LE(image.height(), CommandLine::kMaxWindowSide);
}

// The picture's folder does not exist, so saving fails, and finish turns that into exit code 1.
TEST_F(StartupProcessTest, UnwritablePictureEndsWithOne) {
    const StudioExit exit =
        studio_.run({"--screenshot", studio_.picture("no/such/folder/x.png"), "--no-restore"});
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exit.code, 1);
    EXPECT_TRUE(exit.err.contains("Failed to save screenshot")) << exit.err.toStdString();
}

// The settings file is written by hand before the first start and names only the last project. It
// has no entry for the reopen flag, so the first start also relies on that flag being on by
// default.
TEST_F(StartupProcessTest, LastProjectIsReopenedUnlessToldNot) {
    kivo::test::FixtureProject project(kivo::test::exampleProjectSource());
    // QFile does not create missing folders, so the settings folder has to be there before the
    // file is opened for writing.
    QDir().mkpath(QFileInfo(studio_.settingsFile()).absolutePath());
    QFile settings(studio_.settingsFile());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[projects]\nlast=" + project.root().toUtf8() + "\n");
    settings.close();
    // The malformed run value ends the process right after the project was opened.
    const QByteArray opened = "Opened project \"Coastal Life Example\"";
    // No screenshot is asked for, because screenshot mode does not reopen the last project. "x" is
    // a single part, so the process ends by itself although the start is interactive.
    const StudioExit reopened = studio_.run({"--run", "x"});
    EXPECT_EQ(reopened.code, 2);
    EXPECT_TRUE(reopened.err.contains(opened)) << reopened.err.toStdString();
    // The exit code is 2 in both starts; the log line about the opened project is what tells them
    // apart.
    const StudioExit fresh = studio_.run({"--no-restore", "--run", "x"});
    EXPECT_EQ(fresh.code, 2);
    EXPECT_FALSE(fresh.err.contains(opened)) << fresh.err.toStdString();
}

// One study run, then its results folder shown tab by tab.
TEST_F(StartupProcessTest, StudyRunResultsAreCapturedInEveryTab) {
    kivo::test::FixtureProject project(kivo::test::exampleProjectSource());
    const QString runPicture = studio_.picture("run.png");
    const StudioExit exit = studio_.run({project.root(), "--run", "Valuation:Quick", "--screenshot",
                                         runPicture, "--size", "1400x900"});
    ASSERT_TRUE(exit.finished);
    ASSERT_EQ(exit.code, 0) << exit.err.toStdString();
    EXPECT_TRUE(isPicture(runPicture, QSize(1400, 900)));
    QStringList results = foldersIn(project.path("results"));
    // The folder of pipeline results lies beside the study's own, so it is taken out before the
    // single run is counted.
    results.removeAll("pipelines");
    ASSERT_EQ(results.size(), 1) << results.join(' ').toStdString();
    const QString resultsFolder = "results/" + results.first();
    EXPECT_TRUE(QFileInfo::exists(project.path(resultsFolder + "/summary.json")));

    // Tabs and batches count from 0, so batch "1" is the second entry of its box. Three of the
    // cases share tab 1 and differ from one another in the batch or the band.
    const struct {
        QString name;
        QStringList options;
    } views[] = {
        {"summary", {"--results-tab", "0"}},
        {"bands", {"--results-tab", "1"}},
        {"bands-batch-1", {"--results-tab", "1", "--results-batch", "1"}},
        {"bands-margin", {"--results-tab", "1", "--results-margin"}},
        {"in-force", {"--results-tab", "2"}},
        {"policies", {"--results-tab", "3"}},
    };
    QList<QByteArray> pictures;
    for (const auto& view : views) {
        SCOPED_TRACE(view.name.toStdString());
        const QString picture = studio_.picture(view.name + ".png");
        // Each view is a new process that opens the results already written instead of running the
        // study again. The folder is given relative to the project, as "open" expects, and the
        // results options take effect once its view is the current editor.
        const StudioExit shown =
            studio_.run(QStringList{project.root(), "--open", resultsFolder, "--screenshot",
                                    picture, "--size", "1400x900"} +
                        view.options);
        ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
        EXPECT_TRUE(isPicture(picture, QSize(1400, 900)));
        // The loop stops at the first failed start, so picture i belongs to view i in the
        // comparison below.
        pictures.append(fileContent(picture));
    }
    // Every tab, batch and band choice draws something else.
    for (int i = 0; i < pictures.size(); ++i) {
        for (int j = i + 1; j < pictures.size(); ++j)
            EXPECT_NE(pictures.at(i), pictures.at(j))
                << views[i].name.toStdString() << " and " << views[j].name.toStdString();
    }
}

// An unknown configuration has to be accepted by startRun and fail later through the controller's
// failed signal. Had the start been refused, the job would have gone on to the picture and ended
// with 0.
TEST_F(StartupProcessTest, FailedStudyRunEndsWithThree) {
    kivo::test::FixtureProject project(kivo::test::exampleProjectSource());
    const StudioExit exit = studio_.run({project.root(), "--run", "Valuation:NoSuchConfig",
                                         "--screenshot", studio_.picture("f.png")});
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exit.code, 3);
    EXPECT_TRUE(exit.err.contains("Run failed: ")) << exit.err.toStdString();
    // The failure ends the event loop without going through finish, so no picture is written.
    EXPECT_FALSE(QFileInfo::exists(studio_.picture("f.png")));
}

// Exit code 0 shows that the job waited for the pipeline's end. The results folder and the model
// point file are then looked up in the copied project.
TEST_F(StartupProcessTest, PipelineRunShowsItsReport) {
    kivo::test::FixtureProject project(kivo::test::exampleProjectSource());
    const QString picture = studio_.picture("pipeline.png");
    const StudioExit exit = studio_.run({project.root(), "--pipeline", "AdminToModelPoints",
                                         "--screenshot", picture, "--size", "1400x900"});
    ASSERT_TRUE(exit.finished);
    ASSERT_EQ(exit.code, 0) << exit.err.toStdString();
    EXPECT_TRUE(isPicture(picture, QSize(1400, 900)));
    const QStringList runs = foldersIn(project.path("results/pipelines"));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(
        project.path("results/pipelines/" + runs.first() + "/control_report.json")));
    EXPECT_TRUE(QFileInfo::exists(project.path("data/modelpoints/admin_term.csv")));

    // The picture of the successful run still lies at this path, so the failed run is judged by
    // its code and message and not by a missing file.
    const StudioExit failed =
        studio_.run({project.root(), "--pipeline", "NoSuchPipeline", "--screenshot", picture});
    EXPECT_EQ(failed.code, 3);
    EXPECT_TRUE(failed.err.split('\n').contains("Pipeline failed")) << failed.err.toStdString();
}

// Each option's picture is compared with the one taken without options, which shows that the
// option reached the window. Section "4" is the last one, index 3.
TEST_F(StartupProcessTest, SectionsAndOpenFilesChangeThePicture) {
    kivo::test::FixtureProject project(kivo::test::exampleProjectSource());
    const struct {
        QString name;
        QStringList options;
    } views[] = {
        {"plain", {}},
        {"section-4", {"--section", "4"}},
        {"open", {"--open", "runs/Quick.runconfig.json"}},
    };
    QList<QByteArray> pictures;
    for (const auto& view : views) {
        const QString picture = studio_.picture(view.name + ".png");
        const StudioExit exit =
            studio_.run(QStringList{project.root(), "--screenshot", picture, "--size", "1200x800"} +
                        view.options);
        ASSERT_EQ(exit.code, 0) << exit.err.toStdString();
        pictures.append(fileContent(picture));
    }
    EXPECT_NE(pictures.at(0), pictures.at(1));
    EXPECT_NE(pictures.at(0), pictures.at(2));
}

TEST_F(StartupProcessTest, ScreenshotModeLeavesTheSettingsAsTheyWere) {
    kivo::test::FixtureProject project(kivo::test::exampleProjectSource());
    // The stored projects differ from the one opened below, so if opening it were recorded here,
    // the file's content would change.
    const QByteArray stored = "[projects]\nlast=/somewhere/else\nreopenLast=true\n"
                              "recent=/somewhere/else\n";
    const struct {
        const char* name;
        QString preload; // empty: the native store lies where the platform puts it
    } cases[] = {
        {"native store in its folder", {}},
#ifdef KIVO_NATIVE_STORE_PINNED
        {"native store that no path moves, as on macOS", QStringLiteral(KIVO_NATIVE_STORE_PINNED)},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A process object of its own for each case, so that neither the settings nor the
        // preloaded module of one case reaches the next.
        StudioProcess studio;
        if (!c.preload.isEmpty()) {
            // The dynamic loader loads this module ahead of the program's libraries, so its
            // QSettings::setPath is found before Qt's.
            studio.setVariable("LD_PRELOAD", c.preload);
#ifdef KIVO_SANITIZE
            // The module pulls in the sanitizer's runtime after itself, and the runtime's check of
            // that order would end the program at once.
            studio.setVariable("ASAN_OPTIONS", "verify_asan_link_order=0");
#endif
        }
        const QString folder = QFileInfo(studio.settingsFile()).absolutePath();
        QDir().mkpath(folder);
        QFile settings(studio.settingsFile());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(stored);
        settings.close();
        // The folder's file names are noted before the start, so that an extra file left beside
        // the settings is caught as well as a changed one.
        const QStringList before = QDir(folder).entryList(QDir::Files);

        // The pipeline makes the process do real work on an open project before the picture, not
        // just start and stop.
        const StudioExit exit = studio.run({project.root(), "--pipeline", "AdminToModelPoints",
                                            "--screenshot", studio.picture("s.png")});
        ASSERT_EQ(exit.code, 0) << exit.err.toStdString();
        // The whole content is compared, so even a rewrite with the same values in another order
        // would fail.
        EXPECT_EQ(fileContent(studio.settingsFile()).toStdString(), stored.toStdString());
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), before);
    }
}

} // namespace
} // namespace kivo::studio::test
