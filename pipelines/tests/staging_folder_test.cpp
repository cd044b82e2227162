// The staging folders of pipeline runs: none is left behind by a run, and a run removes the
// folders of runs that are gone but never one whose run is alive.
#include "pipelines/run/staging_folder.h"

#include "pipelines/run_pipeline.h"
#include "pipelines/tests/support/pipeline_project.h"

#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::storage;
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

TEST(StagingFolder, AFolderWhoseRunIsGoneIsRemovedAndALiveOneKept) {
    PipelineProject project;
    const QString staging = project.path(kStaging);
    // A studio killed before it locked its folder, one killed while its run went on, and one
    // that runs now (this process).
    project.writeFile(kStaging + "/unlocked/answer.json", "{}");
    project.writeFile(kStaging + "/killed/output/out.csv", "POL_NUMBER\n");
    project.writeFile(kStaging + "/killed.lock", QByteArray::number(endedProcessId()) +
                                                     "\nkivo-studio\n" +
                                                     QSysInfo::machineHostName().toUtf8() + "\n");
    project.writeFile(kStaging + "/alive/answer.json", "{}");
    QLockFile alive(staging + "/alive.lock");
    ASSERT_TRUE(alive.tryLock(0));

    const StagingFolder folder(project.root());
    ASSERT_TRUE(folder.error().isEmpty()) << folder.error().toStdString();
    const QString own = QFileInfo(folder.path()).fileName();
    QStringList kept{"alive", "alive.lock", own, own + ".lock"};
    kept.sort();
    EXPECT_EQ(entries(staging), kept);
}

} // namespace
