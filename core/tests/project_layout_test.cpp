/*
 * Checks creating a project and finding its root, using real temporary folders. Creation is
 * compared with an exact folder tree and exact file contents, then with refused input and with
 * writes that fail half-way, where the disk must look as it did before. treeOf() and lines()
 * produce sorted text of the same form, so a whole tree is compared as one string. The rollback
 * test lowers a limit that applies to the whole process and puts it back before checking results.
 */
#include "core/project_layout.h"

#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace kivo;

using kivo::test::contentOf;

namespace {

// Every path below `root`, hidden ones included, relative, sorted and one per line.
std::string treeOf(const QString& root) {
    // Hidden and system entries are asked for because a leftover dot file would otherwise go
    // unnoticed, and ".gitignore" and ".keep" are part of the expected trees.
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order, so both this list and the expected one are sorted before
    // they are compared.
    paths.sort();
    return paths.join('\n').toStdString();
}

// Takes the list by value so that sorting does not disturb the caller's copy.
std::string lines(QStringList paths) {
    paths.sort();
    return paths.join('\n').toStdString();
}

ProjectManifest sampleManifest() {
    ProjectManifest manifest;
    // The "%1" here and the "%2" in createdBy look like QString::arg() place markers. If the
    // README were filled by chained arg() calls, a later value could replace a marker inside an
    // earlier one; the expected README shows both unchanged.
    manifest.name = "Adequacy 50% %1";
    // The blanks and the line break around the text must not reach the README, which shows just
    // "Quarterly study.".
    manifest.description = "  Quarterly study.\n";
    manifest.currency = "EUR";
    manifest.valuationDate = QDate(2024, 12, 31);
    manifest.createdUtc = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    manifest.createdBy = "%2";
    manifest.createdWithVersion = "0.1.0";
    return manifest;
}

// The fixed end of each README, compared byte for byte. Its length matters too: the rollback test
// needs it to be longer than the manifest plus 64 bytes.
const QByteArray kLayoutSection =
    "## Layout\n"
    "\n"
    "| Folder | Contents |\n"
    "|---|---|\n"
    "| `data/sources` | Data source definitions (`*.source.json`) |\n"
    "| `data/pipelines` | ETL/ELT pipelines (`*.pipeline.json`) |\n"
    "| `data/raw` | Raw extracts (git-ignored: may contain "
    "policyholder data) |\n"
    "| `data/modelpoints` | Model point files produced by pipelines |\n"
    "| `assumptions/*` | Assumption tables (`*.table.json` + payload) "
    "by family |\n"
    "| `model/libraries` | Variable libraries |\n"
    "| `model/products` | Products (`*.product.json`) |\n"
    "| `model/rollups` | Roll-ups (`*.rollup.json`) |\n"
    "| `model/outputsets` | Output sets (`*.outputset.json`) |\n"
    "| `scenarios` | Market and mortality scenarios "
    "(`*.scenario.json`) |\n"
    "| `runs` | Run plans and run configurations |\n"
    "| `results` | Run outputs (git-ignored; regenerate from inputs) |\n"
    "| `docs` | Project documentation |\n";

// The order counts, because the constants test compares the lists position by position. Parents
// such as "data" are not listed, so the creation test adds them itself.
const QStringList kStandardFolders = {"data/sources",
                                      "data/pipelines",
                                      "data/raw",
                                      "data/modelpoints",
                                      "assumptions/mortality",
                                      "assumptions/lapse",
                                      "assumptions/expense",
                                      "assumptions/economic",
                                      "assumptions/global",
                                      "model/libraries",
                                      "model/products",
                                      "model/rollups",
                                      "model/outputsets",
                                      "scenarios",
                                      "runs",
                                      "results",
                                      "docs"};

} // namespace

TEST(ProjectLayout, Constants) {
    EXPECT_EQ(ProjectLayout::manifestFileName(), "kivo.project.json");
    EXPECT_EQ(ProjectLayout::standardFolders(), kStandardFolders);
    EXPECT_EQ(ProjectLayout::ignoredFolderNames(), (QStringList{".git", ".kivo", ".svn", ".hg"}));
}

// A run of characters outside ASCII letters, digits, dot, hyphen and underscore becomes one
// underscore: in "Größe" the two letters in the middle give a single one, hence "Gr_e". Leading
// dots and trailing dots and underscores are dropped, so "a._." becomes "a", but a leading
// underscore in "_x" stays. When nothing is left, the fallback is "Kivo_Project".
TEST(ProjectLayout, SuggestsPortableFolderNames) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"My Project 2025", "My_Project_2025"},
        {"  My   Project  ", "My_Project"},
        {"Project!!!", "Project"},
        {"!@#$%^&*()", "Kivo_Project"},
        {"", "Kivo_Project"},
        {"...hidden", "hidden"},
        {"_x", "_x"},
        {"!!_x", "_x"},
        {"Zürich Größe", "Z_rich_Gr_e"},
        {"v1.2.", "v1.2"},
        {"a._.", "a"},
        {"a-b.c_d", "a-b.c_d"},
        {"...", "Kivo_Project"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(ProjectLayout::suggestFolderName(QString::fromUtf8(testCase.name)),
                  testCase.expected)
            << testCase.name;
}

TEST(ProjectLayout, CreatesTheWholeProjectWithExactFiles) {
    QTemporaryDir parent;
    // The "/./" at the end of the location must be cleaned away, since the returned root is
    // expected to be exactly the parent path plus "/Study".
    const auto created = ProjectLayout::create(parent.path() + "/./", "Study", sampleManifest());
    ASSERT_TRUE(created.ok()) << created.error.toStdString();
    const QString root = parent.path() + "/Study";
    EXPECT_EQ(*created.value, root);

    // treeOf() lists each folder on its own, so the parents "data", "assumptions" and "model" are
    // expected beside the standard folders below them.
    QStringList expectedTree{".gitignore", "README.md",   "kivo.project.json",
                             "data",       "assumptions", "model"};
    expectedTree += kStandardFolders;
    EXPECT_EQ(treeOf(root), lines(expectedTree));

    EXPECT_EQ(contentOf(root + "/README.md"),
              QByteArray("# Adequacy 50% %1\n\n"
                         "Quarterly study.\n\n"
                         "| | |\n|---|---|\n| Currency | EUR |\n| Valuation date | 2024-12-31 |\n"
                         "| Created | 2025-01-02T03:04:05Z by %2 |\n\n") +
                  kLayoutSection);
    const QByteArray gitignore = contentOf(root + "/.gitignore");
    EXPECT_EQ(gitignore, QByteArray("# Kivo project \xE2\x80\x94 generated outputs and "
                                    "confidential raw data stay out of version control.\n"
                                    "/results/\n/data/raw/\n/.kivo/\n"));
    // The size counts bytes, not characters: the long dash takes three bytes in UTF-8, so 119
    // characters make 121 bytes.
    EXPECT_EQ(gitignore.size(), 121);

    const auto loaded = ProjectManifest::load(root + "/kivo.project.json");
    ASSERT_TRUE(loaded.ok()) << loaded.error.toStdString();
    // Comparing the JSON forms covers each field that is stored in the file.
    EXPECT_EQ(loaded.value->toJson(), sampleManifest().toJson());
    EXPECT_TRUE(ProjectLayout::isProjectRoot(root));
}

TEST(ProjectLayout, ReadmeWithoutDescriptionOrCreator) {
    QTemporaryDir parent;
    ProjectManifest manifest = sampleManifest();
    manifest.name = "Plain";
    // A description of nothing but white space leaves out the whole paragraph, not just its text,
    // and an empty creator is shown as "unknown".
    manifest.description = " \n\t ";
    manifest.createdBy.clear();
    ASSERT_TRUE(ProjectLayout::create(parent.path(), "p", manifest).ok());
    EXPECT_EQ(contentOf(parent.path() + "/p/README.md"),
              QByteArray("# Plain\n\n"
                         "| | |\n|---|---|\n| Currency | EUR |\n| Valuation date | 2024-12-31 |\n"
                         "| Created | 2025-01-02T03:04:05Z by unknown |\n\n") +
                  kLayoutSection);
}

TEST(ProjectLayout, CreateIntoExistingEmptyFolderAndWithLeadingBlank) {
    QTemporaryDir parent;
    ASSERT_TRUE(QDir(parent.path()).mkdir("empty"));
    const auto intoEmpty = ProjectLayout::create(parent.path(), "empty", sampleManifest());
    ASSERT_TRUE(intoEmpty.ok()) << intoEmpty.error.toStdString();
    EXPECT_TRUE(ProjectLayout::isProjectRoot(parent.path() + "/empty"));

    // create() keeps the leading blank and uses the name as given; tidying names is left to
    // suggestFolderName().
    const auto blank = ProjectLayout::create(parent.path(), " spaced", sampleManifest());
    ASSERT_TRUE(blank.ok()) << blank.error.toStdString();
    EXPECT_EQ(*blank.value, parent.path() + "/ spaced");
}

TEST(ProjectLayout, RefusalsTouchNothing) {
    QTemporaryDir parent;
    ASSERT_TRUE(QDir(parent.path()).mkdir("occupied"));
    // A folder holding only a hidden file still counts as occupied, so the emptiness check has to
    // look at dot files as well.
    QFile hidden(parent.path() + "/occupied/.keep");
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();
    ProjectManifest badCurrency = sampleManifest();
    badCurrency.currency = "eur";

    const QString missingParent = parent.path() + "/nowhere";
    // The rows cover a bad manifest, bad folder names, a missing location and an occupied target.
    // A name may not be "." or "..", be blank, or contain either kind of slash; the backslash is
    // refused even though Unix file systems allow it in a name.
    const struct {
        QString parent;
        QString folder;
        ProjectManifest manifest;
        QString expected;
    } cases[] = {
        {parent.path(), "fresh", badCurrency,
         "Currency must be a three-letter ISO 4217 code such as USD."},
        {parent.path(), "..", sampleManifest(), "Invalid folder name \"..\"."},
        {parent.path(), ".", sampleManifest(), "Invalid folder name \".\"."},
        {parent.path(), "a/b", sampleManifest(), "Invalid folder name \"a/b\"."},
        {parent.path(), "a\\b", sampleManifest(), "Invalid folder name \"a\\b\"."},
        {parent.path(), "   ", sampleManifest(), "Invalid folder name \"   \"."},
        {parent.path(), "", sampleManifest(), "Invalid folder name \"\"."},
        {missingParent, "fresh", sampleManifest(), "Location does not exist: " + missingParent},
        {parent.path(), "occupied", sampleManifest(),
         parent.path() + "/occupied already exists and is not empty."},
    };
    for (const auto& testCase : cases) {
        const auto outcome =
            ProjectLayout::create(testCase.parent, testCase.folder, testCase.manifest);
        EXPECT_FALSE(outcome.ok()) << testCase.folder.toStdString();
        EXPECT_EQ(outcome.error, testCase.expected);
        // The rows share one parent folder, so anything a refused call left behind would show up
        // here. The row with the bad currency proves that "fresh" does not remain after the
        // manifest is rejected.
        EXPECT_EQ(treeOf(parent.path()), "occupied\noccupied/.keep");
    }
}

// A cap on the size of written files makes one of the writes fail part-way through creation.
TEST(ProjectLayout, FailedCreationRollsBackToTheEarlierState) {
    const ProjectManifest manifest = sampleManifest();
    const QByteArray manifestBytes = QJsonDocument(manifest.toJson()).toJson();
    // The second cap is the manifest size plus 64 bytes, which lets the manifest through. The
    // README is at least as long as its layout section, so this check guarantees that the same cap
    // stops the README.
    ASSERT_LT(manifestBytes.size() + 64, kLayoutSection.size()) << "the caps below must separate";

    const struct {
        const char* what;
        rlim_t cap;
        bool rootExisted;
        const char* failingFile;
    } cases[] = {
        {"manifest fails, new root", 16, false, "kivo.project.json"},
        {"manifest fails, empty root", 16, true, "kivo.project.json"},
        {"readme fails, new root", rlim_t(manifestBytes.size() + 64), false, "README.md"},
        {"readme fails, empty root", rlim_t(manifestBytes.size() + 64), true, "README.md"},
    };
    // By default, exceeding the file size limit ends the process with this signal. With the signal
    // ignored, the write itself fails and create() gets an error to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    for (const auto& testCase : cases) {
        QTemporaryDir parent;
        const QString root = parent.path() + "/Study";
        if (testCase.rootExisted) {
            ASSERT_TRUE(QDir(parent.path()).mkdir("Study"));
        }

        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        // Only the soft limit is lowered. The hard limit stays as it was, so the process can raise
        // the soft limit again without special rights.
        rlimit capped = previous;
        capped.rlim_cur = testCase.cap;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
        const auto outcome = ProjectLayout::create(parent.path(), "Study", manifest);
        // Restored before the checks below, so that nothing written after create() is cut off by
        // the cap.
        setrlimit(RLIMIT_FSIZE, &previous);

        EXPECT_FALSE(outcome.ok()) << testCase.what;
        EXPECT_TRUE(outcome.error.contains(testCase.failingFile)) << outcome.error.toStdString();
        // Rollback goes back to the earlier state and no further: a folder that create() made is
        // gone, while an empty one that was already there remains.
        EXPECT_EQ(treeOf(parent.path()), testCase.rootExisted ? "Study" : "") << testCase.what;
    }
}

TEST(ProjectLayout, ProjectRootDetection) {
    QTemporaryDir base;
    const QString outer = base.path() + "/outer";
    const QString inner = outer + "/sub/inner";
    ASSERT_TRUE(QDir().mkpath(inner + "/deep/er"));
    // mkpath() makes a folder with the manifest's name, which must not mark its parent as a
    // project.
    ASSERT_TRUE(QDir().mkpath(base.path() + "/fake/kivo.project.json"));
    // Opening for writing creates an empty file, so detection is shown to depend on the file being
    // there and not on what it contains.
    for (const QString& root : {outer, inner}) {
        QFile manifest(root + "/kivo.project.json");
        ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    }
    QFile file(outer + "/sub/notes.md");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_TRUE(ProjectLayout::isProjectRoot(outer));
    EXPECT_FALSE(ProjectLayout::isProjectRoot(base.path() + "/fake")) << "manifest is a folder";
    EXPECT_FALSE(ProjectLayout::isProjectRoot(base.path() + "/missing"));

    // The search climbs from the path to the nearest folder with a manifest file, so "deep/er"
    // finds the inner project and not the outer one. The start may be a file, the manifest itself,
    // or a path that does not exist: "sub/missing/file.csv" still leads to outer. Without a
    // project above it the answer is empty, which for these rows also requires that no folder
    // above the temporary one holds a manifest.
    const struct {
        QString path;
        QString expected;
    } cases[] = {
        {outer + "/sub/notes.md", outer},
        {outer + "/sub", outer},
        {outer, outer},
        {outer + "/kivo.project.json", outer},
        {inner + "/deep/er", inner},
        {inner + "/deep/er/../..", inner},
        {outer + "/sub/missing/file.csv", outer},
        {base.path(), ""},
        {base.path() + "/fake/kivo.project.json", ""},
        {base.path() + "/nothing/here", ""},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(ProjectLayout::findProjectRoot(testCase.path), testCase.expected)
            << testCase.path.toStdString();
}
