/*
 * Takes a StagingFolder through its life on real files under a temporary project root: a path is
 * chosen, then either discarded or moved into a results folder as its chunks. Choosing creates
 * nothing on disk, so the tests lay down the staged files themselves. Both endings leave the
 * object unset, even when the discard is refused or the move fails, so a later discard has no path
 * left to act on.
 */
#include "studio/staging_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

class StagingFolderTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // usable temporary folder.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString root() const { return dir_.path(); }
    // Only joins the two: filePath does not resolve "..", so the case that steps out of the area
    // reaches StagingFolder with its ".." intact.
    QString path(const QString& relative) const { return QDir(root()).filePath(relative); }

    // A folder holding one file, made with its parents.
    void stage(const QString& relative) const {
        // A failed assertion here returns from stage alone; the calling test is marked failed but
        // carries on.
        ASSERT_TRUE(QDir().mkpath(path(relative)));
        QFile file(QDir(path(relative)).filePath("pairs-000000000-000000004.rows.parquet"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("rows");
    }

    QTemporaryDir dir_;
};

TEST_F(StagingFolderTest, ARunsFolderLiesInsideTheStagingAreaAndIsNotCreated) {
    const StagingFolder staging = StagingFolder::choose(ProjectIndex(root()), "Missing");
    ASSERT_TRUE(staging.isSet());
    // The closing slash makes the prefix a whole folder name, so a sibling such as
    // results/.staging-old would not match.
    const QString base = path("results/.staging") + "/";
    EXPECT_TRUE(staging.path().startsWith(base)) << staging.path().toStdString();
    EXPECT_EQ(staging.path().mid(base.size()).size(), 36);
    EXPECT_FALSE(QDir(path("results")).exists());
    // The same project and plan give a different path each time, so two runs of one plan do not
    // share a folder.
    EXPECT_NE(StagingFolder::choose(ProjectIndex(root()), "Missing").path(), staging.path());
}

TEST_F(StagingFolderTest, DiscardRemovesOnlyAFolderInsideTheStagingArea) {
    // Each is a folder with a file that must survive, except the last.
    const struct {
        const char* name;
        QString projectRoot;
        QString staged;
        QString folder; // what exists on disk, project-relative
        bool removed;
    } cases[] = {
        {"a relative root", "", "results/.staging/x", "results/.staging/x", false},
        {"the staging area itself", root(), path("results/.staging"), "results/.staging", false},
        {"a step out of the area", root(), path("results/.staging/../kept"), "results/kept", false},
        {"a look-alike name", root(), path("results/.staging-old/x"), "results/.staging-old/x",
         false},
        {"another project", root() + "/other", path("results/.staging/y"), "results/.staging/y",
         false},
        {"a run's folder", root(), path("results/.staging/z"), "results/.staging/z", true},
    };
    const QString workingFolder = QDir::currentPath();
    // Makes the first case meaningful: its relative path now names the folder that stage creates,
    // so the folder survives because discard refuses it, not because nothing was found there.
    ASSERT_TRUE(QDir::setCurrent(root())); // where a relative path would land
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stage(c.folder);
        StagingFolder staging(c.projectRoot, c.staged);
        staging.discard();
        // Looks at the folder on disk, not at the path handed to StagingFolder: for the step out
        // of the area that path is results/.staging/../kept, while the folder at risk is
        // results/kept.
        EXPECT_EQ(QDir(path(c.folder)).exists(), !c.removed);
        EXPECT_FALSE(staging.isSet());
    }
    QDir::setCurrent(workingFolder);
    StagingFolder none;
    none.discard(); // no folder: nothing to do
}

TEST_F(StagingFolderTest, AMoveTurnsTheFolderIntoTheResultsChunks) {
    stage("results/.staging/run");
    // The results folder must exist without a chunks folder in it, since the staged folder itself
    // is renamed to that name.
    ASSERT_TRUE(QDir().mkpath(path("results/Plan_20250101-000000")));
    StagingFolder staging(root(), path("results/.staging/run"));
    // An empty string means success; a failure returns the warning text.
    EXPECT_EQ(staging.moveInto(path("results/Plan_20250101-000000")), QString());
    EXPECT_TRUE(QFile::exists(
        path("results/Plan_20250101-000000/chunks/pairs-000000000-000000004.rows.parquet")));
    EXPECT_FALSE(QDir(path("results/.staging")).exists()) << "the emptied area goes";
    EXPECT_FALSE(staging.isSet());

    // Another run's folder keeps the area; a run that staged nothing has nothing to move.
    stage("results/.staging/other");
    // This path was never created on disk. The move still reports success and unsets the object,
    // as there are no chunks to lose.
    StagingFolder unused(root(), path("results/.staging/unused"));
    EXPECT_EQ(unused.moveInto(path("results/Plan_20250101-000000")), QString());
    EXPECT_TRUE(QDir(path("results/.staging/other")).exists());
    EXPECT_FALSE(unused.isSet());
}

TEST_F(StagingFolderTest, AFailedMoveKeepsTheChunkFilesAndNamesBothFolders) {
    stage("results/.staging/run");
    stage("results/Plan_20250101-000000/chunks"); // occupied: the rename cannot replace it
    StagingFolder staging(root(), path("results/.staging/run"));
    const QString warning = staging.moveInto(path("results/Plan_20250101-000000"));
    EXPECT_EQ(warning, QStringLiteral("Could not move the run's Parquet chunks into %1. They "
                                      "remain in %2.")
                           .arg(QDir::toNativeSeparators(path("results/Plan_20250101-000000")),
                                QDir::toNativeSeparators(path("results/.staging/run"))));
    EXPECT_FALSE(staging.isSet());
    // The staged files are now the only copy, and their path is one that discard would accept.
    // Only the unset object keeps this call from deleting them.
    staging.discard();
    EXPECT_TRUE(QFile::exists(path("results/.staging/run/pairs-000000000-000000004.rows.parquet")));
}

} // namespace
} // namespace kivo::studio
