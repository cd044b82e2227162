/*
 * Drives a ProjectSession against real project folders on disk and checks its state, its signals
 * and its log lines. Opening a project announces it and starts a scan in the background; the index
 * is filled only when the event loop runs and scanFinished arrives, so the tests wait for that
 * signal before they look at results. Later changes on disk lead to a rescan after a short quiet
 * time. Where a test claims that something does not happen, it lets the event loop run for
 * kQuietMs before it checks.
 */
#include "studio/project_session.h"

#include "analysis/tests/support/fixture_project.h"
#include "core/project_layout.h"
#include "studio/testing/category_log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace kivo::studio {
namespace {

using kivo::test::FixtureProject;

// The limit for one scan to finish; the FIFO test also uses it as the bound for closing a session.
constexpr int kScanWaitMs = 30000;
// Longer than the rescan delay plus a scan of a small project.
constexpr int kQuietMs = 900;

// The names of the session's signals in the order they were emitted.
class SignalLog {
public:
    // record() builds one slot for each signal, which appends the given name. The slots hold this
    // log's address, so a log must stay where it was made. It sees only what is emitted after its
    // construction, which the tests use to leave out the signals of an earlier open.
    explicit SignalLog(ProjectSession& session) {
        const auto record = [this](const char* name) {
            return [this, name] { names.append(name); };
        };
        QObject::connect(&session, &ProjectSession::opened, &context_, record("opened"));
        QObject::connect(&session, &ProjectSession::closed, &context_, record("closed"));
        QObject::connect(&session, &ProjectSession::scanStarted, &context_, record("scanStarted"));
        QObject::connect(&session, &ProjectSession::scanFinished, &context_,
                         record("scanFinished"));
        QObject::connect(&session, &ProjectSession::manifestChanged, &context_,
                         record("manifestChanged"));
    }

    QStringList names;

private:
    // Declared after names and so destroyed before it: the connections are gone before the list
    // they write to.
    QObject context_;
};

// The spy starts counting here, so a scan that finished before the call does not satisfy it. Call
// it after the action that causes the scan and before anything else runs the event loop. It
// returns false when the time runs out.
bool waitForScan(ProjectSession& session) {
    QSignalSpy finished(&session, &ProjectSession::scanFinished);
    return finished.wait(kScanWaitMs);
}

// Looks for an exact match of the path relative to the root; folders are entries of the index as
// well as files.
bool indexHolds(const ProjectSession& session, const QString& relativePath) {
    for (const IndexedObject& entry : session.scanResult().objects)
        if (entry.relativePath == relativePath)
            return true;
    return false;
}

TEST(ProjectSession, OpensTheRootAndTakesOverItsFirstScan) {
    FixtureProject project;
    ProjectSession session;
    SignalLog signalLog(session);
    test::CategoryLog log("kivo.project");

    // The detour through "runs/.." shows that the session cleans the path it is given. An empty
    // string returned by open() means success.
    ASSERT_EQ(session.open(project.root() + "/runs/.."), QString());
    EXPECT_EQ(signalLog.names, (QStringList{"opened", "scanStarted"}));
    EXPECT_TRUE(session.isOpen());
    EXPECT_EQ(session.root(), QDir::cleanPath(project.root()));
    EXPECT_EQ(session.manifest().name, "Fixture Life Portfolio");
    EXPECT_TRUE(session.scanResult().objects.isEmpty()) << "the index arrives with scanFinished";

    ASSERT_TRUE(waitForScan(session));
    EXPECT_EQ(signalLog.names, (QStringList{"opened", "scanStarted", "scanFinished"}));
    EXPECT_EQ(session.completedScans(), 1);
    EXPECT_EQ(session.scanResult().root, session.root());
    EXPECT_TRUE(indexHolds(session, "runs/QuarterlyValuation.runplan.json"));
    EXPECT_TRUE(session.problems().isEmpty());

    const QString opened = QStringLiteral("Opened project \"Fixture Life Portfolio\" at \"%1\"")
                               .arg(QDir::toNativeSeparators(session.root()));
    EXPECT_TRUE(log.lines().contains(opened)) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.lines().filter("Validation:").isEmpty())
        << "a first scan without problems writes no Validation line";

    // Closing empties everything that belonged to the project, including the count of completed
    // scans, so the count starts again at the next open.
    session.close();
    EXPECT_EQ(signalLog.names.last(), "closed");
    EXPECT_FALSE(session.isOpen());
    EXPECT_TRUE(session.scanResult().objects.isEmpty());
    EXPECT_EQ(session.completedScans(), 0);
    EXPECT_EQ(session.manifest().name, QString());
    EXPECT_TRUE(log.lines().contains("Closed project \"Fixture Life Portfolio\""));
}

TEST(ProjectSession, AFailedOpenLeavesTheOpenProjectAsItWas) {
    FixtureProject open;
    FixtureProject broken;
    broken.write("kivo.project.json", "{ not json");
    QTemporaryDir plain;
    // The expected text is taken from the manifest loader itself, so this test checks that open()
    // passes the loader's error on unchanged, not how it is worded.
    const QString brokenManifest = ProjectManifest::load(broken.path("kivo.project.json")).error;
    ASSERT_FALSE(brokenManifest.isEmpty());

    // A folder without a manifest, a sub-folder of the project that is open, and a manifest that
    // cannot be parsed. The second shows that open() does not search the parent folders for a
    // manifest.
    const struct {
        QString path;
        QString error;
    } cases[] = {
        {plain.path(), QStringLiteral("%1 is not a Kivo project (no kivo.project.json).")
                           .arg(QDir::toNativeSeparators(plain.path()))},
        {open.path("runs"), QStringLiteral("%1 is not a Kivo project (no kivo.project.json).")
                                .arg(QDir::toNativeSeparators(open.path("runs")))},
        {broken.root(), brokenManifest},
    };

    ProjectSession session;
    ASSERT_EQ(session.open(open.root()), QString());
    ASSERT_TRUE(waitForScan(session));
    // Attached after the first scan, so the failed opens must leave it empty: no closed, no opened
    // and no new scan.
    SignalLog signalLog(session);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(session.open(c.path), c.error);
        EXPECT_EQ(session.root(), QDir::cleanPath(open.root()));
        EXPECT_EQ(session.completedScans(), 1);
        EXPECT_FALSE(session.scanResult().objects.isEmpty());
    }
    EXPECT_TRUE(signalLog.names.isEmpty());
}

TEST(ProjectSession, OpeningAnotherProjectDropsTheScanStillRunning) {
    FixtureProject first;
    FixtureProject second;
    ProjectSession session;
    ASSERT_EQ(session.open(first.root()), QString());
    // Attached after the first open, so the list begins with the closing of the first project.
    SignalLog signalLog(session);

    // The first scan cannot have been taken over yet: that needs the event loop.
    ASSERT_EQ(session.open(second.root()), QString());
    EXPECT_EQ(signalLog.names, (QStringList{"closed", "opened"}))
        << "the second scan waits for the first";

    ASSERT_TRUE(waitForScan(session));
    // Gives a late result of the first scan time to show up. It must appear neither in the signals
    // nor in the count, which stays at 1 although two scans were started.
    QTest::qWait(kQuietMs);
    EXPECT_EQ(signalLog.names, (QStringList{"closed", "opened", "scanStarted", "scanFinished"}));
    EXPECT_EQ(session.scanResult().root, QDir::cleanPath(second.root()));
    EXPECT_EQ(session.completedScans(), 1);
}

TEST(ProjectSession, ClosingDuringAScanDropsItsResult) {
    FixtureProject project;
    ProjectSession session;
    ASSERT_EQ(session.open(project.root()), QString());
    SignalLog signalLog(session);
    session.close();
    // The scan was still running when the session closed; its end must pass without a
    // scanFinished.
    QTest::qWait(kQuietMs);
    EXPECT_EQ(signalLog.names, QStringList{"closed"});
    EXPECT_TRUE(session.scanResult().objects.isEmpty());

    // The dropped scan no longer blocks the next one.
    ASSERT_EQ(session.open(project.root()), QString());
    EXPECT_TRUE(waitForScan(session));
}

TEST(ProjectSession, EachKindOfChangeOnDiskGivesOneRescan) {
    // Each case names a path the index must hold after the rescan, one it must no longer hold, or
    // both; a null pointer skips that check. Renaming needs both, since the old name has to go and
    // the new one to appear.
    const struct {
        const char* name;
        std::function<void(const FixtureProject&)> change;
        const char* present;
        const char* absent;
    } cases[] = {
        {"add a file", [](const FixtureProject& p) { p.write("docs/notes.md", "# Notes\n"); },
         "docs/notes.md", nullptr},
        {"remove a file",
         [](const FixtureProject& p) { p.remove("scenarios/Baseline.scenario.json"); }, nullptr,
         "scenarios/Baseline.scenario.json"},
        {"rename a file",
         [](const FixtureProject& p) {
             QFile::rename(p.path("data/modelpoints/term_life.csv"),
                           p.path("data/modelpoints/term.csv"));
         },
         "data/modelpoints/term.csv", "data/modelpoints/term_life.csv"},
        {"rewrite a definition in place",
         [](const FixtureProject& p) {
             // ReadWrite keeps the content, and the newline added at the end leaves the JSON
             // valid. The folder's list of names stays the same, so the change shows only in the
             // file itself. The file is closed, and the newline written out, when the lambda ends.
             QFile file(p.path("runs/Standard.runconfig.json"));
             // A failed ASSERT leaves only this lambda, not the test, which then goes on to wait
             // for a scan.
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(file.size());
             file.write("\n");
         },
         "runs/Standard.runconfig.json", nullptr},
        {"add a folder", [](const FixtureProject& p) { QDir().mkpath(p.path("model/rollups")); },
         "model/rollups", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureProject project;
        ProjectSession session;
        ASSERT_EQ(session.open(project.root()), QString());
        ASSERT_TRUE(waitForScan(session));
        // Made after the first scan, so it counts rescans only.
        QSignalSpy started(&session, &ProjectSession::scanStarted);

        c.change(project);
        ASSERT_TRUE(waitForScan(session));
        // A second rescan caused by the same change would start within this time and raise the
        // count.
        QTest::qWait(kQuietMs);
        EXPECT_EQ(started.count(), 1);
        // The first scan and the one rescan.
        EXPECT_EQ(session.completedScans(), 2);
        if (c.present) {
            EXPECT_TRUE(indexHolds(session, c.present));
        }
        if (c.absent) {
            EXPECT_FALSE(indexHolds(session, c.absent));
        }
    }
}

TEST(ProjectSession, ABurstOfChangesGivesOneScanAfterItEnds) {
    FixtureProject project;
    ProjectSession session;
    ASSERT_EQ(session.open(project.root()), QString());
    ASSERT_TRUE(waitForScan(session));
    QSignalSpy started(&session, &ProjectSession::scanStarted);

    QElapsedTimer sinceChange;
    sinceChange.start();
    for (int save = 0; save < 5; ++save) {
        project.write(QStringLiteral("docs/page%1.md").arg(save), "text\n");
        // Writes the file's own content back, so each round adds a file and also saves an existing
        // one.
        project.write("runs/Standard.runconfig.json", project.read("runs/Standard.runconfig.json"));
        QTest::qWait(50); // each change well inside the 300 ms of quiet
        // Two such rounds together must stay inside the quiet, or the burst has ended.
        if (sinceChange.restart() >= 150)
            GTEST_SKIP() << "The machine stalled for most of the rescan delay between changes.";
        // Each round puts the rescan off again, so none may start while the burst goes on.
        EXPECT_EQ(started.count(), 0);
    }
    ASSERT_TRUE(waitForScan(session));
    QTest::qWait(kQuietMs);
    EXPECT_EQ(started.count(), 1);
    // The last of the five pages, so finding it shows that the single scan came after the final
    // write.
    EXPECT_TRUE(indexHolds(session, "docs/page4.md"));
}

// The sub-folders run from f0000 to f4099. The zeros in front make the order of names the order of
// numbers, so f0000 lies within the first 4000 paths and f4099 beyond them.
TEST(ProjectSession, WatchesOnlyTheFirst4000Paths) {
    QTemporaryDir parent;
    const auto created =
        ProjectLayout::create(parent.path(), "Wide", ProjectManifest::createDefault("Wide"));
    ASSERT_TRUE(created.ok()) << created.error.toStdString();
    const QDir root(*created);
    // "zz" sorts after the standard folders, so its last sub-folders lie past the watch limit.
    for (int i = 0; i < 4100; ++i)
        ASSERT_TRUE(root.mkpath(QStringLiteral("zz/f%1").arg(i, 4, 10, QLatin1Char('0'))));

    ProjectSession session;
    ASSERT_EQ(session.open(root.path()), QString());
    ASSERT_TRUE(waitForScan(session));
    QSignalSpy started(&session, &ProjectSession::scanStarted);

    // A new file in an unwatched folder must start no scan, so the whole quiet time has to pass
    // without one.
    QFile beyond(root.filePath("zz/f4099/late.csv"));
    ASSERT_TRUE(beyond.open(QIODevice::WriteOnly));
    beyond.close();
    QTest::qWait(kQuietMs);
    EXPECT_EQ(started.count(), 0) << "a folder past the first 4000 paths is not watched";

    // The same change in a watched folder does start a scan. That scan covers the whole project,
    // so it also finds the file missed before.
    QFile early(root.filePath("zz/f0000/early.csv"));
    ASSERT_TRUE(early.open(QIODevice::WriteOnly));
    early.close();
    ASSERT_TRUE(waitForScan(session));
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(indexHolds(session, "zz/f4099/late.csv")) << "seen at the next scan";
}

TEST(ProjectSession, ValidationIsLoggedOnlyWhenTheProblemCountChanges) {
    FixtureProject project;
    ProjectSession session;
    ASSERT_EQ(session.open(project.root()), QString());
    ASSERT_TRUE(waitForScan(session));
    // Made after the first scan, so only the rescans are logged here. The first broken file takes
    // the count from 0 to 1 and writes a line; the second leaves it at 1 and writes none.
    test::CategoryLog log("kivo.project");

    project.write("model/products/TermLife.product.json", "{ broken");
    ASSERT_TRUE(waitForScan(session));
    EXPECT_EQ(session.problems().size(), 1);
    project.write("model/products/TermLife.product.json", "{ still broken");
    ASSERT_TRUE(waitForScan(session));
    EXPECT_EQ(session.problems().size(), 1);

    EXPECT_EQ(log.lines().filter("Validation:"), QStringList{"Validation: 1 problem(s)"});
}

TEST(ProjectSession, ReloadsTheManifestOrKeepsTheOneItHolds) {
    ProjectSession session;
    EXPECT_EQ(session.reloadManifest(), "No project is open.");

    FixtureProject project;
    ASSERT_EQ(session.open(project.root()), QString());
    ASSERT_TRUE(waitForScan(session));
    // No event loop runs from here to the end of the test, so a rescan caused by the writes cannot
    // add its signals to this list.
    SignalLog signalLog(session);

    QJsonObject manifest = project.readJson("kivo.project.json");
    manifest["name"] = "Renamed Portfolio";
    project.writeJson("kivo.project.json", manifest);
    EXPECT_EQ(session.reloadManifest(), QString());
    EXPECT_EQ(session.manifest().name, "Renamed Portfolio");
    EXPECT_EQ(signalLog.names, QStringList{"manifestChanged"});

    // Valid JSON but not an object, so the reload fails: the earlier manifest stays and no second
    // manifestChanged is emitted.
    project.write("kivo.project.json", "[]");
    const QString error = session.reloadManifest();
    EXPECT_EQ(error, ProjectManifest::load(project.path("kivo.project.json")).error);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(session.manifest().name, "Renamed Portfolio");
    EXPECT_EQ(signalLog.names, QStringList{"manifestChanged"});
}

TEST(ProjectSession, ConvertsPathsAgainstTheRoot) {
    FixtureProject project;
    ProjectSession session;
    ASSERT_EQ(session.open(project.root()), QString());
    const QString root = session.root();
    // A path beside the project: for a root of "/tmp/p" it is "/tmp/elsewhere/file.csv". Such a
    // path is kept as it is when made absolute and gets a leading "../" when made relative.
    const QString outside = QDir::cleanPath(root + "/../elsewhere/file.csv");

    EXPECT_EQ(session.absolutePath("runs/Standard.runconfig.json"),
              root + "/runs/Standard.runconfig.json");
    EXPECT_EQ(session.absolutePath(""), root);
    EXPECT_EQ(session.absolutePath(outside), outside);
    EXPECT_EQ(session.relativePath(root + "/runs/Standard.runconfig.json"),
              "runs/Standard.runconfig.json");
    EXPECT_EQ(session.relativePath(outside), "../elsewhere/file.csv");
}

// A table's payload replaced by a FIFO, which no one writes: the scan names it as a problem
// instead of waiting for a writer, and a session closed while it scans is gone at once.
TEST(ProjectSession, AFifoPayloadIsAProblemAndNeverHoldsTheScanOrTheClose) {
    FixtureProject project(QStringLiteral(KIVO_SOURCE_DIR "/examples/coastal_life"));
    const QString payload = "assumptions/mortality/Coastal2025.csv";
    project.remove(payload);
    // mkfifo() fails if the name is taken, so the payload is removed first. Opening a FIFO to read
    // normally blocks until someone opens it to write, which is what the scan must avoid.
    ASSERT_EQ(::mkfifo(QFile::encodeName(project.path(payload)).constData(), 0600), 0);

    for (const bool waitForTheScan : {true, false}) {
        // Held by pointer so that the destructor can be run and timed at a chosen moment: after
        // the scan in the first round, while it may still be running in the second.
        auto session = std::make_unique<ProjectSession>();
        ASSERT_EQ(session->open(project.root()), QString());
        if (waitForTheScan) {
            ASSERT_TRUE(waitForScan(*session));
            const QList<Problem> problems = session->problems();
            // Looks for this one problem among those found, so other problems in the example do
            // not fail the test.
            EXPECT_TRUE(std::any_of(
                problems.begin(), problems.end(),
                [](const Problem& problem) {
                    return problem.path == "assumptions/mortality/Coastal2025.table.json" &&
                           problem.message == "Payload \"Coastal2025.csv\" is not a plain file.";
                }))
                << "problems: " << problems.size();
        }
        QElapsedTimer closing;
        closing.start();
        session.reset();
        // A scan of the example project takes well under a second; a wait for the FIFO's
        // writer never ends.
        EXPECT_LT(closing.elapsed(), kScanWaitMs) << "waited for the scan: " << waitForTheScan;
    }
}

} // namespace
} // namespace kivo::studio
