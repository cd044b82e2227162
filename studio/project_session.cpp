/*
 * Holds the open project and keeps its scan result in step with the disk. A change seen by
 * fileWatcher_ starts a short timer, whose timeout calls startScan(); the scan runs on a pool
 * thread, and onScanFinished() takes over its result and renews the watches. One scan runs at a
 * time, and requests made meanwhile are remembered as a single flag. Each scan carries a
 * generation number, so a result that arrives after its project was closed is dropped.
 */
#include "studio/project_session.h"

#include "core/object_kind.h"
#include "core/outcome.h"
#include "core/project_layout.h"
#include "core/project_validator.h"
#include "studio/log_categories.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace kivo::studio {

namespace {

constexpr qint64 kScanLimit = 200000;
constexpr qsizetype kWatchLimit = 4000; // the root included
constexpr int kRescanDelayMs = 300;

// Runs on a pool thread with its own copies; never touches the session.
ProjectSession::ScanOutput scanProject(const QString& root, qint64 generation) {
    QElapsedTimer stopwatch;
    stopwatch.start();
    ProjectSession::ScanOutput output;
    output.scan = ProjectScanner::scan(root, kScanLimit);
    output.problems = ProjectValidator::validate(output.scan);
    output.generation = generation;
    qCDebug(logProject) << "Scanned" << output.scan.objects.size() << "entries in"
                        << stopwatch.elapsed() << "ms";
    return output;
}

// Folders show creations, deletions and renames of everything inside them; definition files and
// the manifest are watched as files too, since rewriting one in place leaves its folder unchanged.
bool wantsWatch(const IndexedObject& entry) {
    // A folder of kind RunResults gets no watch of its own, so a file added directly to it does
    // not start a rescan by itself.
    if (entry.isDir)
        return entry.type.kind != ObjectKind::RunResults;
    return isJsonObjectKind(entry.type.kind) || entry.type.kind == ObjectKind::Project;
}

} // namespace

ProjectSession::ProjectSession(QObject* parent) : QObject(parent) {
    rescanTimer_.setSingleShot(true);
    rescanTimer_.setInterval(kRescanDelayMs);
    connect(&rescanTimer_, &QTimer::timeout, this, &ProjectSession::startScan);
    connect(&fileWatcher_, &QFileSystemWatcher::directoryChanged, this,
            &ProjectSession::requestRescan);
    connect(&fileWatcher_, &QFileSystemWatcher::fileChanged, this, &ProjectSession::requestRescan);
    connect(&scanWatcher_, &QFutureWatcherBase::finished, this, &ProjectSession::onScanFinished);
}

ProjectSession::~ProjectSession() {
    // Disconnected first, so that no finished signal reaches a session being destroyed. cancel()
    // cannot interrupt a function that QtConcurrent::run() has already begun, so the wait lasts
    // until a running scan returns.
    scanWatcher_.disconnect(this);
    scanWatcher_.cancel();
    scanWatcher_.waitForFinished();
}

QString ProjectSession::open(const QString& path) {
    const QString candidate = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!ProjectLayout::isProjectRoot(candidate))
        return tr("%1 is not a Kivo project (no %2).")
            .arg(QDir::toNativeSeparators(candidate), ProjectLayout::manifestFileName());
    Outcome<ProjectManifest> loaded =
        ProjectManifest::load(QDir(candidate).filePath(ProjectLayout::manifestFileName()));
    if (!loaded)
        return failureText(loaded.error);

    // Comes after both checks, so a path that is refused leaves the current project open.
    // Listeners see closed(), if a project was open, then opened() with the new root and manifest
    // already set.
    close();
    root_ = candidate;
    manifest_ = *std::move(loaded);
    qCInfo(logProject) << "Opened project" << manifest_.name << "at"
                       << QDir::toNativeSeparators(root_);
    emit opened();
    startScan();
    return {};
}

void ProjectSession::close() {
    if (!isOpen())
        return;
    // Makes the result of a running scan stale: started as generation 5, it no longer matches once
    // this is 6. scanning_ stays true until that scan ends, so a project opened meanwhile has its
    // first scan held back through rescanPending_.
    ++scanGeneration_;
    rescanTimer_.stop();
    if (const QStringList files = fileWatcher_.files(); !files.isEmpty())
        fileWatcher_.removePaths(files);
    if (const QStringList folders = fileWatcher_.directories(); !folders.isEmpty())
        fileWatcher_.removePaths(folders);
    qCInfo(logProject) << "Closed project" << manifest_.name;
    root_.clear();
    manifest_ = ProjectManifest();
    scanResult_ = ScanResult();
    problems_.clear();
    completedScans_ = 0;
    rescanPending_ = false;
    // Emitted last, so that slots find the session already empty.
    emit closed();
}

QString ProjectSession::reloadManifest() {
    if (!isOpen())
        return tr("No project is open.");
    Outcome<ProjectManifest> loaded =
        ProjectManifest::load(QDir(root_).filePath(ProjectLayout::manifestFileName()));
    if (!loaded)
        return failureText(loaded.error);
    // Replaced only after a successful load; a manifest that cannot be read leaves the previous
    // one in use.
    manifest_ = *std::move(loaded);
    emit manifestChanged();
    return {};
}

QString ProjectSession::absolutePath(const QString& relativePath) const {
    return QDir(root_).filePath(relativePath);
}

QString ProjectSession::relativePath(const QString& absolutePath) const {
    return QDir(root_).relativeFilePath(absolutePath);
}

void ProjectSession::requestRescan() {
    // Starting a running timer begins its interval anew, so a burst of changes ends in one scan:
    // changes at 0, 100 and 250 ms lead to a scan at about 550 ms.
    if (isOpen())
        rescanTimer_.start();
}

void ProjectSession::startScan() {
    if (!isOpen())
        return;
    if (scanning_) {
        // A flag and not a count: three requests during one scan lead to a single scan after it.
        rescanPending_ = true;
        return;
    }
    // Set before the signal, so that a slot calling startScan() only marks a pending scan and does
    // not start a second one beside this.
    scanning_ = true;
    const qint64 generation = ++scanGeneration_;
    emit scanStarted();
    // The function gets its own copy of root_, so the session may close or change project while
    // the scan runs.
    scanWatcher_.setFuture(QtConcurrent::run(scanProject, root_, generation));
}

void ProjectSession::onScanFinished() {
    // Cleared before anything else, or the startScan() at the end would only set the pending flag
    // again.
    scanning_ = false;
    if (scanWatcher_.isCanceled())
        return;
    ScanOutput output = scanWatcher_.result();
    if (output.generation == scanGeneration_ && isOpen()) {
        const qsizetype before = problems_.size();
        scanResult_ = std::move(output.scan);
        problems_ = std::move(output.problems);
        ++completedScans_;
        if (problems_.size() != before)
            qCInfo(logProject) << "Validation:" << problems_.size() << "problem(s)";
        rewatch();
        emit scanFinished();
    }
    // Outside the check above, so that a dropped result starts the pending scan too. A project
    // opened during the scan of the previous one gets its first scan here.
    if (rescanPending_) {
        rescanPending_ = false;
        startScan();
    }
}

void ProjectSession::rewatch() {
    // The root goes in first, so the limit can never leave it out. Entries past the limit go
    // unwatched, and a change to them is picked up only by a scan started for another reason.
    QStringList wanted{root_};
    for (const IndexedObject& entry : scanResult_.objects) {
        if (wanted.size() >= kWatchLimit)
            break;
        if (wantsWatch(entry))
            wanted.append(entry.absolutePath);
    }
    const QSet<QString> wantedSet(wanted.cbegin(), wanted.cend());

    // Asked of the watcher each time, since Qt stops watching a file that was removed or renamed.
    // A file saved by replacement is then missing here and is added again below.
    const QStringList watched = fileWatcher_.directories() + fileWatcher_.files();
    const QSet<QString> watchedSet(watched.cbegin(), watched.cend());
    QStringList unwanted;
    for (const QString& path : watched)
        if (!wantedSet.contains(path))
            unwanted.append(path);
    QStringList added;
    for (const QString& path : wanted)
        if (!watchedSet.contains(path))
            added.append(path);
    // Only the difference is applied: with A and B watched and A and C wanted, B is removed, C is
    // added and A keeps its watch. Removing first frees places for the additions, and the checks
    // avoid Qt's warning about an empty list.
    if (!unwanted.isEmpty())
        fileWatcher_.removePaths(unwanted);
    if (!added.isEmpty())
        fileWatcher_.addPaths(added);
}

} // namespace kivo::studio
