/*
 * Checks looking up project files by kind and name in an index built over a real temporary folder.
 * Each fixture test writes its files first, then builds the index, and compares the paths returned
 * with those write() gave back.
 */
#include "core/project_index.h"

#include "core/tests/support/test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::writeRaw;

class ProjectIndexTest : public ::testing::Test {
protected:
    // The body is an empty JSON object, so the kind and name that the index finds can come only
    // from the path.
    QString write(const QString& relative) {
        const QString path = QDir(dir_.path()).filePath(relative);
        writeRaw(path, "{}");
        return path;
    }

    QTemporaryDir dir_;
};

// "runs/B" sorts after "runs/a" only when case is ignored.
TEST_F(ProjectIndexTest, FirstAndLastFollowTheCaseFoldedIndexOrder) {
    const QString lower = write("runs/a/Twin.runconfig.json");
    const QString upper = write("runs/B/Twin.runconfig.json");
    const ProjectIndex index(dir_.path());
    EXPECT_EQ(index.first(ObjectKind::RunConfig, "Twin"), lower);
    EXPECT_EQ(index.last(ObjectKind::RunConfig, "Twin"), upper);
}

TEST_F(ProjectIndexTest, NameAndKindMustMatchExactly) {
    const QString config = write("runs/Valuation.runconfig.json");
    const ProjectIndex index(dir_.path());
    EXPECT_EQ(index.first(ObjectKind::RunConfig, "Valuation"), config);
    EXPECT_TRUE(index.first(ObjectKind::RunConfig, "valuation").isEmpty());
    EXPECT_TRUE(index.last(ObjectKind::RunPlan, "Valuation").isEmpty());
    EXPECT_EQ(index.root(), dir_.path());
}

// A root that does not exist is no error: the scan holds no objects and a lookup gives an empty
// path.
TEST(ProjectIndex, MissingRootGivesAnEmptyIndex) {
    const ProjectIndex index(QStringLiteral("/nonexistent/kivo-project"));
    EXPECT_TRUE(index.scan().objects.isEmpty());
    EXPECT_TRUE(index.first(ObjectKind::RunConfig, "Valuation").isEmpty());
}

} // namespace
} // namespace kivo
