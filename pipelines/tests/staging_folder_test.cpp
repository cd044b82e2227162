// The staging folders of pipeline runs: none is left behind by a run, a run removes the folders
// of runs that are gone but never one whose run is alive, and nothing is written or removed
// through a link.
#include "pipelines/run/staging_folder.h"

#include "pipelines/output/run_folder.h"
#include "pipelines/run_pipeline.h"
#include "pipelines/tests/support/pipeline_project.h"

#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace kivo;
using namespace kivo::storage;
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

} // namespace
