// The staging folders of pipeline runs: none is left behind by a run, a run removes the folders
// of runs that are gone but never one whose run is alive, and nothing is written or removed
// through a link.
#include "pipelines/run/staging_folder.h"

#include "pipelines/output/run_folder.h"
#include "pipelines/run_pipeline.h"
#include "pipelines/source/file_digest.h"
#include "pipelines/tests/support/fake_runner.h"
#include "pipelines/tests/support/pipeline_project.h"

#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fcntl.h>

using namespace kivo;
using namespace kivo::storage;
using kivo::storage::testing::answerCommand;
using kivo::storage::testing::FakeRunner;
using kivo::storage::testing::folderSnapshot;
using kivo::storage::testing::PipelineProject;

namespace {

const QString kStaging = QStringLiteral("results/pipelines/.staging");

QStringList entries(const QString& folder) {
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

// The id of a process that has ended.
qint64 endedProcessId() {
    QProcess process;
    process.start("/bin/true", {});
    EXPECT_TRUE(process.waitForStarted(60000));
    const qint64 id = process.processId();
    EXPECT_TRUE(process.waitForFinished(60000));
    return id;
}

TEST(StagingFolder, ARunLeavesNoStagingFolderBehind) {
    for (const bool runsFolderExisted : {false, true}) {
        PipelineProject project;
        project.writeStandardPipeline();
        if (runsFolderExisted) {
            ASSERT_TRUE(QDir().mkpath(project.path("results/pipelines")));
        }
        const auto run = runPipeline(project.root(), "p");
        ASSERT_TRUE(run.ok()) << run.error.toStdString();
        EXPECT_EQ(entries(project.path("results/pipelines")),
                  QStringList{QFileInfo(run->runFolder).fileName()})
            << runsFolderExisted;
    }
}

QString linkRefusal(const QString& link) {
    return QDir::toNativeSeparators(link) +
           " is a link; pipeline runs write only into the project's own folders.";
}

// Names as the studio gives its staging folders.
QString runName(int n) {
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QByteArray lockText(qint64 processId, const QString& host) {
    return QByteArray::number(processId) + "\nkivo-studio\n" + host.toUtf8() + "\n";
}

void makeOld(const QString& path) {
    std::filesystem::last_write_time(QFile::encodeName(path).constData(),
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(1));
}

TEST(StagingFolder, AFolderWhoseRunIsGoneIsRemovedAndALiveOneKept) {
    PipelineProject project;
    const QString staging = project.path(kStaging);
    const QString unlocked = runName(1), killed = runName(2), alive = runName(3),
                  elsewhere = runName(4);
    // A studio killed before it locked its folder, one killed while its run went on, one that
    // runs now (this process) and has run for an hour, and one that has run for an hour in a
    // studio on another machine sharing the project folder, whose liveness no one here can
    // tell. Folders the studio did not name are not its own.
    project.writeFile(kStaging + "/" + unlocked + "/answer.json", "{}");
    project.writeFile(kStaging + "/" + killed + "/output/out.csv", "POL_NUMBER\n");
    project.writeFile(kStaging + "/" + killed + ".lock",
                      lockText(endedProcessId(), QSysInfo::machineHostName()));
    project.writeFile(kStaging + "/" + alive + "/answer.json", "{}");
    QLockFile aliveLock(staging + "/" + alive + ".lock");
    ASSERT_TRUE(aliveLock.tryLock(0));
    makeOld(staging + "/" + alive + ".lock");
    project.writeFile(kStaging + "/" + elsewhere + "/answer.json", "{}");
    project.writeFile(kStaging + "/" + elsewhere + ".lock",
                      lockText(endedProcessId(), "another-machine.invalid"));
    makeOld(staging + "/" + elsewhere + ".lock");
    project.writeFile(kStaging + "/notes/answer.json", "{}");
    project.writeFile(kStaging + "/" + runName(5) + "-copy/answer.json", "{}");

    const StagingFolder folder(project.root());
    ASSERT_TRUE(folder.error().isEmpty()) << folder.error().toStdString();
    const QString own = QFileInfo(folder.folder().path()).fileName();
    QStringList kept{alive,   alive + ".lock",      elsewhere, elsewhere + ".lock",
                     "notes", runName(5) + "-copy", own,       own + ".lock"};
    kept.sort();
    EXPECT_EQ(entries(staging), kept);
}

// A folder named as a run's, with a lock its holder left, that is a link: neither it nor what
// it leads to is touched.
TEST(StagingFolder, ALinkInsideTheStagingFoldersIsNeverFollowed) {
    PipelineProject project;
    QTemporaryDir outside;
    project.writeFile("data/keep/file.csv", "a\n");
    QDir().mkpath(outside.filePath("keep/inner"));
    const auto outsideBefore = folderSnapshot(outside.path());
    const auto dataBefore = folderSnapshot(project.path("data"));
    const QString staging = project.path(kStaging);
    ASSERT_TRUE(QDir().mkpath(staging));
    const QByteArray stale = lockText(endedProcessId(), QSysInfo::machineHostName());
    for (const auto& [run, target] :
         {std::pair{runName(1), outside.path()}, std::pair{runName(2), project.path("data")}}) {
        ASSERT_TRUE(QFile::link(target, staging + "/" + run));
        project.writeFile(kStaging + "/" + run + ".lock", stale);
    }

    const StagingFolder folder(project.root());
    ASSERT_TRUE(folder.error().isEmpty()) << folder.error().toStdString();
    EXPECT_EQ(folderSnapshot(outside.path()), outsideBefore);
    EXPECT_EQ(folderSnapshot(project.path("data")), dataBefore);
    EXPECT_TRUE(QFileInfo(staging + "/" + runName(1)).isSymLink());
}

// A link on the way from the project folder to the staging folders, to the project's own data
// or to a folder outside the project holding what a clean-up would take for abandoned runs:
// the run refuses, naming the link, and both sides stay as they were.
TEST(StagingFolder, ARunRefusesALinkOnTheWayToItsFolders) {
    const QString abandoned = runName(7);
    for (const QString link : {"results", "results/pipelines", "results/pipelines/.staging"}) {
        for (const bool toData : {true, false}) {
            PipelineProject project;
            project.writeStandardPipeline();
            QTemporaryDir outside;
            for (const QString& folder : {abandoned, ".staging/" + abandoned,
                                          "pipelines/.staging/" + abandoned, QString("other")})
                ASSERT_TRUE(QDir().mkpath(outside.filePath(folder)));
            ASSERT_TRUE(QDir().mkpath(project.path(QFileInfo(link).path())));
            ASSERT_TRUE(
                QFile::link(toData ? project.path("data") : outside.path(), project.path(link)));
            const auto projectBefore = project.snapshot();
            const auto outsideBefore = folderSnapshot(outside.path());

            const auto run = runPipeline(project.root(), "p");
            const std::string where = link.toStdString() + (toData ? " to data" : " to outside");
            EXPECT_EQ(run.error, linkRefusal(project.path(link))) << where;
            EXPECT_EQ(project.snapshot(), projectBefore) << where;
            EXPECT_EQ(folderSnapshot(outside.path()), outsideBefore) << where;
        }
    }
}

// A link put on the way to the run folders while a run went on: its folder is not made
// through it either.
TEST(StagingFolder, NoRunFolderIsMadeThroughALink) {
    for (const QString link : {"results", "results/pipelines"}) {
        PipelineProject project;
        QTemporaryDir outside;
        ASSERT_TRUE(QDir().mkpath(project.path(QFileInfo(link).path())));
        ASSERT_TRUE(QFile::link(outside.path(), project.path(link)));
        PipelineReport report;
        report.pipeline = "p";
        report.started = QDateTime::currentDateTimeUtc();
        const auto root = io::DirectoryHandle::open(project.root());
        ASSERT_TRUE(root.ok());
        EXPECT_EQ(createRunFolder(*root, report).error, linkRefusal(project.path(link)))
            << link.toStdString();
        EXPECT_TRUE(folderSnapshot(outside.path()).isEmpty()) << link.toStdString();
    }
}

// Moves `folder` aside and puts a link to `target` in its place, as a second account that can
// write to the project folder may while a run works.
void swapForLink(const QString& folder, const QString& target) {
    ASSERT_TRUE(QDir().rename(folder, folder + "-moved")) << folder.toStdString();
    ASSERT_TRUE(QFile::link(target, folder)) << folder.toStdString();
}

// The run's own folder in the staging folders, once it appears: a folder of a run's name; empty
// when the run ended first.
QString awaitRunFolder(const QString& staging, const std::atomic_bool& ended) {
    while (!ended.load()) {
        for (const QFileInfo& entry :
             QDir(staging).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!entry.isSymLink() && !QUuid::fromString(entry.fileName()).isNull())
                return entry.filePath();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
}

// A folder outside the project with files and a sub-folder, as a run swapped onto it would
// meet it.
QMap<QString, QByteArray> fillVictim(const QTemporaryDir& outside) {
    for (const QString& file :
         {QString("admin_term.csv"), QString("inner/answer.json"), QString("output/out.csv")}) {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(outside.filePath(file)).path()));
        QFile victim(outside.filePath(file));
        EXPECT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write("keep " + file.toUtf8());
    }
    return folderSnapshot(outside.path());
}

// The run's staging folder swapped for a link to a folder outside the project while the
// runner works: the runner goes on in the folder it was started in, and nothing outside is
// written or removed when the run ends.
TEST(StagingFolder, AStagingFolderSwappedForALinkWhileTheRunnerWorksChangesNothingOutside) {
    PipelineProject project;
    // Steps that leave both exports and a model point file to move.
    project.writeStandardPipeline(QJsonDocument::fromJson(R"([
        {"type": "filter", "where": "AGE_AT_ENTRY >= 18", "reason": "minor"},
        {"type": "validate", "rules": [{"name": "sex", "notNull": ["SEX"]}]}
    ])")
                                      .array());
    QTemporaryDir outside;
    const auto victimBefore = fillVictim(outside);
    std::atomic_bool ended{false};
    std::atomic_bool swapped{false};
    std::thread attacker([&] {
        const QString folder = awaitRunFolder(project.path(kStaging), ended);
        if (!folder.isEmpty()) {
            swapForLink(folder, outside.path());
            swapped.store(true);
        }
    });
    const auto run = runPipeline(project.root(), "p");
    ended.store(true);
    attacker.join();
    EXPECT_TRUE(swapped.load()) << "the run ended before its folder was seen";
    ASSERT_TRUE(run.ok()) << run.error.toStdString();
    EXPECT_EQ(folderSnapshot(outside.path()), victimBefore);
    EXPECT_TRUE(run->outcome.startsWith("Wrote ")) << run->outcome.toStdString();
    for (const QString& file : {QString("rejected.csv"), QString("excluded.csv")})
        EXPECT_TRUE(QFileInfo::exists(run->runFolder + "/" + file)) << file.toStdString();
    EXPECT_EQ(fileSha256(project.path("data/modelpoints/out.csv")), run->outputSha256);
}

// The same swap made as the runner answers, after its last file: its answer and files are
// taken from the folder it was given, and the clean-up removes nothing through the link.
TEST(StagingFolder, AStagingFolderSwappedForALinkAsTheRunnerAnswersChangesNothingOutside) {
    PipelineProject project;
    project.writeStandardPipeline();
    QTemporaryDir outside;
    const auto victimBefore = fillVictim(outside);
    const FakeRunner runner(
        "mkdir output && printf 'POL_NUMBER\\nP1\\n' > output/out.csv && " +
        answerCommand(R"({"ok": true, "report": {"outcome": "Wrote 1 model point(s).",
                                                  "output": {"written": true}}})") +
        " && mv \"$3\" \"$3-moved\" && ln -s '" + QFile::encodeName(outside.path()) + "' \"$3\"");
    const auto run = runPipeline(project.root(), "p");
    ASSERT_TRUE(run.ok()) << run.error.toStdString();
    EXPECT_EQ(folderSnapshot(outside.path()), victimBefore);
    QFile written(project.path("data/modelpoints/out.csv"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "POL_NUMBER\nP1\n");
}

// The clean-up of abandoned runs racing a thread that keeps exchanging a run's folder with a
// link to a folder outside the project: whichever it meets, it removes nothing outside.
TEST(StagingFolder, AbandonedRunsRacingAnExchangeWithALinkRemoveNothingOutside) {
    constexpr int kRounds = 60;
    PipelineProject project;
    QTemporaryDir outside;
    const auto victimBefore = fillVictim(outside);
    const QString staging = project.path(kStaging);
    const QByteArray stale = lockText(endedProcessId(), QSysInfo::machineHostName());
    ASSERT_TRUE(QDir().mkpath(project.path("links")));
    for (int round = 0; round < kRounds; ++round) {
        const QString run = runName(round);
        project.writeFile(kStaging + "/" + run + "/answer.json", "{}");
        project.writeFile(kStaging + "/" + run + ".lock", stale);
        const QString link = project.path("links/" + QString::number(round));
        ASSERT_TRUE(QFile::link(outside.path(), link));
        std::atomic_bool stop{false};
        std::thread exchanger([&] {
            const QByteArray from = QFile::encodeName(staging + "/" + run);
            const QByteArray to = QFile::encodeName(link);
            while (!stop.load())
                ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
        });
        {
            const StagingFolder folder(project.root());
            EXPECT_TRUE(folder.error().isEmpty()) << folder.error().toStdString();
        }
        stop.store(true);
        exchanger.join();
        ASSERT_EQ(folderSnapshot(outside.path()), victimBefore) << "round " << round;
    }
}

// The staging folders themselves flipped between a folder and a link to a folder outside the
// project, which holds what a clean-up would take for abandoned runs, while runs start, work
// and end: each run either refuses the link or works in the real folder, and nothing outside
// is removed or written, a lock file included.
TEST(StagingFolder, StagingFoldersFlippingWithALinkDuringRunsChangeNothingOutside) {
    constexpr int kRuns = 6;
    PipelineProject project;
    project.writeStandardPipeline();
    QTemporaryDir outside;
    const QByteArray stale = lockText(endedProcessId(), QSysInfo::machineHostName());
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(QDir().mkpath(outside.filePath(runName(n) + "/inner")));
        QFile lock(outside.filePath(runName(n) + ".lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(stale);
    }
    fillVictim(outside);
    const auto outsideBefore = folderSnapshot(outside.path());
    const QString staging = project.path(kStaging);
    const QString link = project.path("flip");
    ASSERT_TRUE(QDir().mkpath(staging));
    ASSERT_TRUE(QFile::link(outside.path(), link));
    std::atomic_bool stop{false};
    std::thread flipper([&] {
        const QByteArray from = QFile::encodeName(staging);
        const QByteArray to = QFile::encodeName(link);
        while (!stop.load()) {
            ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int run = 0; run < kRuns; ++run) {
        const auto result = runPipeline(project.root(), "p");
        EXPECT_TRUE(result.ok() || result.error == linkRefusal(staging) ||
                    result.error.startsWith("Cannot create "))
            << result.error.toStdString();
    }
    stop.store(true);
    flipper.join();
    EXPECT_EQ(folderSnapshot(outside.path()), outsideBefore);
}

} // namespace
