/*
 * Makes a project on disk for tests of the explorer, and opens and scans it on request. The
 * constructor only prepares the folder, so a test can still write or remove files before it calls
 * open(), and calls rescan() after later changes. Both go through waitForScan(), which ignores the
 * end of a scan that was already running. Trouble with the disk shows up as a GoogleTest failure
 * at the step that met it.
 */
#include "studio/panels/tests/support/explorer_project.h"

#include "core/project_layout.h"
#include "core/project_manifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::studio::test {

namespace {

constexpr int kScanWaitMs = 30000;

struct FixtureFile {
    const char* path;
    const char* contents;
};

// Definition files hold only what the explorer reads of them.
constexpr FixtureFile kFiles[] = {
    {"model/libraries/core/Age.var.json", "{}"},
    {"model/libraries/core/sub/Lapse.var.json", "{}"},
    {"model/Loose.var.json", "{}"},
    {"model/products/Broken.product.json", "not JSON"},
    {"model/products/Shout.product.json", R"({"modelPoints": "data/modelpoints/TERM_LIFE.csv"})"},
    {"model/products/TermLife.product.json",
     R"({"modelPoints": "data/modelpoints/term_life.csv"})"},
    {"model/rollups/ByChannel.rollup.json", "{}"},
    {"model/outputsets/Standard.outputset.json", "{}"},
    {"model/Stray.table.json", "{}"},
    {"data/sources/Admin.source.json", "{}"},
    {"data/pipelines/Clean.pipeline.json", "{}"},
    {"data/modelpoints/term_life.csv", "POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n"},
    {"data/raw/extract.xlsx", ""},
    {"data/raw/lookup.json", "{}"},
    {"assumptions/mortality/qx.table.json", "{}"},
    {"assumptions/mortality/qx.csv", "age,qx\n"},
    {"assumptions/mortality/qx.old.csv", "age,qx\n"},
    {"assumptions/lapse/Lapse2024.table.json", "{}"},
    {"assumptions/economic/rates.csv", "year,rate\n"},
    {"assumptions/Mortality/Select.table.json", "{}"},
    {"scenarios/Baseline.scenario.json", "{}"},
    {"runs/Quarterly.runplan.json", "{}"},
    {"runs/Standard.runconfig.json", "{}"},
    {"results/20260101-000000-ab12/summary.json", "{}"},
    {"results/stray.csv", "a\n"},
    {"results/report.xlsx", ""},
    {"docs/Guide.md", "# Guide\n"},
};

} // namespace

ExplorerProject::ExplorerProject(bool empty) {
    const QString name = QStringLiteral("Explorer");
    const Outcome<QString> created =
        ProjectLayout::create(parent_.path(), name, ProjectManifest::createDefault(name));
    // An EXPECT, because GoogleTest's fatal assertions return from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(created.ok()) << created.error.toStdString();
    root_ = created.ok() ? *created : QString();
    if (empty)
        return;
    // A fatal assertion in write() leaves only that call, so one file that fails does not keep the
    // next ones from being tried.
    for (const FixtureFile& file : kFiles)
        write(QString::fromUtf8(file.path), QByteArray(file.contents));
    // An empty folder needs its own call, since write() makes only folders that hold a file.
    makeFolder(QStringLiteral("model/libraries/extra"));
}

QString ExplorerProject::path(const QString& relativePath) const {
    return QDir(root_).filePath(relativePath);
}

void ExplorerProject::write(const QString& relativePath, const QByteArray& bytes) const {
    const QString target = path(relativePath);
    // mkpath() also succeeds when the folder exists, so several files can share one.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
    QFile file(target);
    // WriteOnly truncates, so writing an existing path replaces its contents.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << target.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void ExplorerProject::makeFolder(const QString& relativePath) const {
    ASSERT_TRUE(QDir().mkpath(path(relativePath)));
}

void ExplorerProject::remove(const QString& relativePath) const {
    const QString target = path(relativePath);
    // QFile::remove() does not delete folders, hence the two ways. A path that does not exist
    // takes the second one, where remove() returns false and the test fails.
    if (QFileInfo(target).isDir())
        ASSERT_TRUE(QDir(target).removeRecursively());
    else
        ASSERT_TRUE(QFile::remove(target));
}

bool ExplorerProject::open() {
    QString failure;
    // A refused open starts no scan of its own, so the wait then runs to its limit before the
    // error text is reported.
    const bool scanned = waitForScan([&] { failure = session_.open(root_); });
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    return failure.isEmpty() && scanned;
}

bool ExplorerProject::rescan() {
    return waitForScan([this] { session_.startScan(); });
}

// A scan that was running when `start` was called may have missed the latest changes; only a
// scan that starts afterwards counts.
bool ExplorerProject::waitForScan(const std::function<void()>& start) {
    // The connections end with this object, so the lambdas, which refer to locals, are not called
    // after the function has returned.
    QObject context;
    bool started = false;
    bool finished = false;
    QObject::connect(&session_, &ProjectSession::scanStarted, &context, [&] { started = true; });
    // With a scan already running, startScan() only notes the request. That scan's end arrives
    // while `started` is still false and is ignored; the noted scan then sets `started`, and its
    // end sets `finished`.
    QObject::connect(&session_, &ProjectSession::scanFinished, &context,
                     [&] { finished = finished || started; });
    // Comes after both connections, since an idle session emits scanStarted from inside
    // startScan() and the signal would be missed.
    start();
    return QTest::qWaitFor([&] { return finished; }, kScanWaitMs);
}

QStringList ExplorerProject::files() {
    QStringList paths;
    for (const FixtureFile& file : kFiles)
        paths << QString::fromUtf8(file.path);
    return paths;
}

} // namespace kivo::studio::test
