/*
 * Builds small project trees in temporary folders, scans them with ProjectScanner::scan and
 * compares the returned index with what is on disk. The helpers makeFile and makeTree create the
 * fixture, and pathsOf joins the relative paths of the index into one string, so a single
 * comparison covers which entries are present and in what order. Scans use a limit of 200000, far
 * above the size of these trees, except where the limit itself is under test.
 */
#include "core/project_scanner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

// A failed ASSERT leaves this helper but not the test that called it, so a broken fixture shows up
// as a failure here followed by further ones in the caller. The file is closed when the function
// returns, so the content is on disk before a scan starts.
void makeFile(const QString& path, const QByteArray& content = {}) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

// A trailing slash asks for an empty folder, anything else for an empty file whose parent folders
// makeFile creates on the way.
void makeTree(const QString& root, const QStringList& files) {
    for (const QString& file : files) {
        if (file.endsWith('/'))
            ASSERT_TRUE(QDir().mkpath(root + "/" + file));
        else
            makeFile(root + "/" + file);
    }
}

// Relative paths of the index, one per line, in index order.
std::string pathsOf(const ScanResult& result) {
    QStringList paths;
    for (const IndexedObject& object : result.objects)
        paths << object.relativePath;
    return paths.join('\n').toStdString();
}

} // namespace

TEST(ProjectScanner, MissingEmptyOrFileRootGivesEmptyIndex) {
    QTemporaryDir dir;
    makeFile(dir.path() + "/plain.txt", "x");
    QDir().mkdir(dir.path() + "/empty");
    // The last root is the empty folder spelled the long way round: "/empty/../empty/" must come
    // back as "/empty" in result.root. The root itself is not an entry of the index, hence no
    // objects for an empty folder.
    for (const QString& root : {dir.path() + "/missing", dir.path() + "/empty",
                                dir.path() + "/plain.txt", dir.path() + "/empty/../empty/"}) {
        const ScanResult result = ProjectScanner::scan(root, 200000);
        EXPECT_EQ(result.root, QDir::cleanPath(root));
        EXPECT_TRUE(result.objects.isEmpty()) << root.toStdString();
        EXPECT_FALSE(result.truncated);
    }
}

TEST(ProjectScanner, IndexesWhatBelongsAndSkipsTheRest) {
    QTemporaryDir dir;
    const QString root = dir.path();
    // Names starting with a dot are left out along with what lies below them, except .gitignore,
    // which is kept at the root and in data. A run folder such as results/20240101-120000 is
    // listed but not entered, so its summary.json and parquet folder stay out, while
    // results/pipelines is descended into like an ordinary folder.
    makeTree(root, {
                       "kivo.project.json",
                       ".gitignore",
                       ".hidden.csv",
                       ".git/config",
                       ".kivo/cache/blob",
                       ".config/settings.json",
                       "data/.gitignore",
                       "data/modelpoints/inforce.csv",
                       "data/modelpoints/.draft.csv",
                       "results/20240101-120000/summary.json",
                       "results/20240101-120000/parquet/",
                       "results/pipelines/run1/report.json",
                       "results/.staging/abc/chunk.bin",
                       "Docs/Read.md",
                   });
    // The first argument is the target, the second the link. A link to a file, one to a folder and
    // one to nothing are all missing from the expected index, so the contents of data are not
    // listed a second time under linked-folder.
    ASSERT_TRUE(QFile::link(root + "/data/modelpoints/inforce.csv", root + "/linked.csv"));
    ASSERT_TRUE(QFile::link(root + "/data", root + "/linked-folder"));
    ASSERT_TRUE(QFile::link(root + "/nowhere", root + "/dangling"));

    const ScanResult result = ProjectScanner::scan(root, 200000);
    EXPECT_FALSE(result.truncated);
    EXPECT_EQ(pathsOf(result), ".gitignore\n"
                               "data\n"
                               "data/.gitignore\n"
                               "data/modelpoints\n"
                               "data/modelpoints/inforce.csv\n"
                               "Docs\n"
                               "Docs/Read.md\n"
                               "kivo.project.json\n"
                               "results\n"
                               "results/20240101-120000\n"
                               "results/pipelines\n"
                               "results/pipelines/run1\n"
                               "results/pipelines/run1/report.json");

    // Two folders directly under results differ in kind: the time-stamped one is RunResults,
    // pipelines is a plain Folder.
    const struct {
        const char* path;
        ObjectKind kind;
    } kinds[] = {
        {".gitignore", ObjectKind::Unknown},
        {"kivo.project.json", ObjectKind::Project},
        {"data/modelpoints/inforce.csv", ObjectKind::ModelPoints},
        {"results/20240101-120000", ObjectKind::RunResults},
        {"results/pipelines", ObjectKind::Folder},
        {"results/pipelines/run1/report.json", ObjectKind::DataFile},
    };
    for (const auto& expected : kinds) {
        const auto found =
            std::find_if(result.objects.begin(), result.objects.end(),
                         [&](const IndexedObject& o) { return o.relativePath == expected.path; });
        // Must stop the test here, because the lines below dereference the iterator.
        ASSERT_NE(found, result.objects.end()) << expected.path;
        EXPECT_EQ(found->type.kind, expected.kind) << expected.path;
        // The type stored by the scan has to agree with what the registry gives for the same
        // relative path and folder flag.
        EXPECT_EQ(found->type, ObjectTypeRegistry::classify(expected.path, found->isDir));
    }
}

TEST(ProjectScanner, EntriesCarryPathsSizesAndTimes) {
    QTemporaryDir dir;
    makeFile(dir.path() + "/data/modelpoints/inforce.csv", "id,age\n1,40\n");
    makeFile(dir.path() + "/top.md", "# Top\n");
    const ScanResult result = ProjectScanner::scan(dir.path() + "/./", 200000);
    // Also guarantees that there are exactly four objects before the loop indexes them.
    ASSERT_EQ(pathsOf(result), "data\ndata/modelpoints\ndata/modelpoints/inforce.csv\ntop.md");

    // Folders report size 0. The csv has 7 + 5 = 12 bytes and top.md has 6, newlines included.
    const struct {
        bool isDir;
        qint64 size;
    } expected[] = {{true, 0}, {true, 0}, {false, 12}, {false, 6}};
    for (int i = 0; i < 4; ++i) {
        const IndexedObject& object = result.objects[i];
        // The scan was started at "/./" below the folder, so this also proves that absolute paths
        // are built from the cleaned root.
        EXPECT_EQ(object.absolutePath, dir.path() + "/" + object.relativePath);
        EXPECT_EQ(object.isDir, expected[i].isDir) << i;
        EXPECT_EQ(object.size, expected[i].size) << i;
        EXPECT_EQ(object.modified, QFileInfo(object.absolutePath).lastModified()) << i;
    }
    EXPECT_EQ(result.root, dir.path());
}

// The cut follows listing order, level by level and with capitals first (C, a, b, d, e), and the
// survivors are sorted afterwards. With limit 6 the five root entries take five places and d/x the
// last one. The tree has 8 entries, and reaching the limit already counts as truncated, so 8
// reports true and 9 false. Limits of 0 and below act like 1.
TEST(ProjectScanner, LimitKeepsShallowestEntriesInNameOrder) {
    const QStringList tree = {"b", "a", "C", "d/x", "d/y", "e/z"};
    const struct {
        qint64 limit;
        bool truncated;
        const char* paths;
    } cases[] = {
        {3, true, "a\nb\nC"}, // listed as C, a, b; returned sorted
        {4, true, "a\nb\nC\nd"},
        {6, true, "a\nb\nC\nd\nd/x\ne"}, // every root entry before anything deeper
        {7, true, "a\nb\nC\nd\nd/x\nd/y\ne"},
        {8, true, "a\nb\nC\nd\nd/x\nd/y\ne\ne/z"}, // exactly as many as the limit
        {9, false, "a\nb\nC\nd\nd/x\nd/y\ne\ne/z"},
        {1, true, "C"},
        {0, true, "C"},
        {-5, true, "C"},
    };
    QTemporaryDir dir;
    makeTree(dir.path(), tree);
    for (const auto& testCase : cases) {
        const ScanResult result = ProjectScanner::scan(dir.path(), testCase.limit);
        EXPECT_EQ(result.truncated, testCase.truncated) << testCase.limit;
        EXPECT_EQ(pathsOf(result), testCase.paths) << testCase.limit;
    }
}

// Sorting compares the full path string, not folder by folder, so a folder precedes its contents
// but siblings may come between them: B, b.md, B/file.
TEST(ProjectScanner, SortsWholePathsWithoutRegardToCase) {
    QTemporaryDir dir;
    makeTree(dir.path(), {"B/file", "a-b", "a/c", "A.txt", "b.md", "Z", "y"});
    const ScanResult result = ProjectScanner::scan(dir.path(), 200000);
    // '-' (0x2D) < '.' (0x2E) < '/' (0x2F): the folder's entries follow its siblings with dots.
    EXPECT_EQ(pathsOf(result), "a\na-b\nA.txt\na/c\nB\nb.md\nB/file\ny\nZ");
}
