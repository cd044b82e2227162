/*
 * Checks the list of files that a grid run sends to its workers, built by `bundleFor` from
 * resolved study inputs. Each test resolves a fixture project, in some cases alters the project or
 * the inputs afterwards, and compares the bundle with the hashes recorded at resolving. The first
 * test goes the whole way: it stores the bundle's files, lays out a job folder from them and
 * resolves the study again there.
 */
#include "grid/worker/bundle_file.h"

#include "analysis/adequacy_study.h"
#include "analysis/tests/support/fixture_project.h"
#include "grid/tests/support/folder_files.h"
#include "grid/worker/blob_store.h"
#include "grid/worker/content_address.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace kivo::grid {
namespace {

using analysis::StudyInputs;

const QString kManifest = QStringLiteral("kivo.project.json");

// A failure is recorded and empty inputs are returned, so the caller carries on without
// dereferencing an outcome that holds no value.
StudyInputs resolved(const QString& root) {
    Outcome<StudyInputs> inputs = analysis::resolveStudyInputs(
        root, QStringLiteral("QuarterlyValuation"), QStringLiteral("Standard"));
    EXPECT_TRUE(inputs.ok()) << inputs.error.toStdString();
    return inputs.ok() ? *std::move(inputs) : StudyInputs{};
}

QStringList pathsOf(const QList<BundleFile>& files) {
    QStringList paths;
    for (const BundleFile& file : files)
        paths.append(file.path);
    return paths;
}

TEST(BundleFile, JobFolderLaidOutFromTheBundleEqualsTheProject) {
    const test::FixtureProject project;
    const StudyInputs inputs = resolved(project.root());
    const Outcome<QList<BundleFile>> bundle = bundleFor(inputs);
    ASSERT_TRUE(bundle.ok()) << bundle.error.toStdString();
    ASSERT_TRUE(pathsOf(*bundle).contains(kManifest));

    const QTemporaryDir cache;
    BlobStore store(cache.filePath(QStringLiteral("store")));
    // `put` refuses content that does not match its hash, so this loop also proves that each hash
    // in the bundle belongs to the project's current bytes.
    for (const BundleFile& file : *bundle)
        ASSERT_EQ(store.put(file.sha256, project.read(file.path)), QString())
            << file.path.toStdString();
    const QString job = cache.filePath(QStringLiteral("jobs/1-1"));
    ASSERT_EQ(store.materialize(*bundle, job), QString());

    // Compares order as well as content: it holds only while the bundle and the folder listing
    // sort paths the same way.
    EXPECT_EQ(test::filesBelow(job), pathsOf(*bundle));
    for (const BundleFile& file : *bundle) {
        EXPECT_EQ(test::readAll(QDir(job).filePath(file.path)), project.read(file.path))
            << file.path.toStdString();
        EXPECT_EQ(file.size, project.read(file.path).size()) << file.path.toStdString();
    }
    // The worker resolves the same study from its job folder.
    const StudyInputs again = resolved(job);
    EXPECT_EQ(again.inputHashes, inputs.inputHashes);
    EXPECT_EQ(analysis::AdequacyStudy::pairCount(again),
              analysis::AdequacyStudy::pairCount(inputs));
}

TEST(BundleFile, ListIsSortedWithTheManifestAtItsPlace) {
    const test::FixtureProject project;
    const StudyInputs inputs = resolved(project.root());
    // The manifest is not among the recorded inputs, so its entry, hash and size must come from
    // `bundleFor` itself. Were it recorded, `expected` would list it twice.
    ASSERT_FALSE(inputs.inputHashes.contains(kManifest));
    const Outcome<QList<BundleFile>> bundle = bundleFor(inputs);
    ASSERT_TRUE(bundle.ok()) << bundle.error.toStdString();

    QStringList expected = inputs.inputHashes.keys();
    expected.append(kManifest);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pathsOf(*bundle), expected);
    const BundleFile manifest = bundle->at(expected.indexOf(kManifest));
    EXPECT_EQ(manifest.sha256, sha256Hex(project.read(kManifest)));
    EXPECT_EQ(manifest.size, project.read(kManifest).size());
    for (const BundleFile& file : *bundle) {
        if (file.path != kManifest) {
            EXPECT_EQ(file.sha256, inputs.inputHashes.value(file.path));
        }
    }
}

TEST(BundleFile, ChangedFileKeepsItsRecordedHashAndGetsItsNewSize) {
    const test::FixtureProject project;
    const StudyInputs inputs = resolved(project.root());
    const QString changed = inputs.inputHashes.firstKey();
    const QByteArray bytes = project.read(changed) + QByteArray("\n\n\n");
    // The hashes were recorded before this write and the removal below. The bundle must keep them
    // while taking sizes from the disk as it is now: three bytes more for the first file, 0 for
    // the one that is gone.
    project.write(changed, bytes);
    project.remove(inputs.inputHashes.lastKey());

    const Outcome<QList<BundleFile>> bundle = bundleFor(inputs);
    ASSERT_TRUE(bundle.ok()) << bundle.error.toStdString();
    const BundleFile first = bundle->first();
    // The first and last inputs are also the bundle's first and last entries only because the
    // fixture has paths that sort on either side of kivo.project.json.
    EXPECT_EQ(first.path, changed);
    EXPECT_EQ(first.sha256, inputs.inputHashes.first());
    EXPECT_EQ(first.size, bytes.size());
    EXPECT_EQ(bundle->last().path, inputs.inputHashes.lastKey());
    EXPECT_EQ(bundle->last().size, 0);
}

TEST(BundleFile, MissingManifestIsLeftOut) {
    const test::FixtureProject project;
    const StudyInputs inputs = resolved(project.root());
    project.remove(kManifest);
    const Outcome<QList<BundleFile>> bundle = bundleFor(inputs);
    ASSERT_TRUE(bundle.ok()) << bundle.error.toStdString();
    // A missing manifest is no error: the bundle is then just the recorded inputs, in key order.
    EXPECT_EQ(pathsOf(*bundle), inputs.inputHashes.keys());
}

TEST(BundleFile, UnreadableManifestFailsWithTheReadersText) {
    const test::FixtureProject project;
    const StudyInputs inputs = resolved(project.root());
    project.remove(kManifest);
    // A folder of that name exists but cannot be opened as a file, which sets this case apart from
    // a missing manifest and does not depend on permissions.
    QDir(project.root()).mkdir(kManifest);
    const Outcome<QList<BundleFile>> bundle = bundleFor(inputs);
    ASSERT_FALSE(bundle.ok());
    // Only the start is compared, as the rest of the text is the reason given for the failed open.
    EXPECT_TRUE(bundle.error.startsWith(
        QStringLiteral("Cannot open %1: ").arg(QDir::toNativeSeparators(project.path(kManifest)))))
        << bundle.error.toStdString();
}

TEST(BundleFile, InputOutsideTheProjectIsRefused) {
    const test::FixtureProject project;
    StudyInputs inputs = resolved(project.root());
    // The hash is well formed, so the path alone is at fault. An absent file inside the project
    // would merely get size 0, whereas a path that leaves the project fails the whole bundle.
    inputs.inputHashes.insert(QStringLiteral("../shared/mp.csv"), sha256Hex("x"));
    const Outcome<QList<BundleFile>> bundle = bundleFor(inputs);
    ASSERT_FALSE(bundle.ok());
    EXPECT_EQ(bundle.error, QStringLiteral("Input \"../shared/mp.csv\" is outside the project "
                                           "folder; grid runs need every input inside it."));
}

} // namespace
} // namespace kivo::grid
