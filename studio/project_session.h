#pragma once

#include "core/problem.h"
#include "core/project_manifest.h"
#include "core/project_scanner.h"

#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

namespace kivo::studio {

// The open project of a main window: its root, manifest, latest index with the validation
// problems found in it, and a watch on the file system that keeps the index current. Docks,
// dialogs, forms and editors read the project only through it.
//
// Lives on the GUI thread and is touched only there. Scans run one at a time on the global
// thread pool on copies of the root; a generation counter drops the result of a superseded scan
// or of a project closed meanwhile. Scans are never cancelled, and the destructor waits for a
// running one.
class ProjectSession : public QObject {
    Q_OBJECT

public:
    // The value of one scan task.
    struct ScanOutput {
        ScanResult scan;
        QList<Problem> problems;
        qint64 generation = 0; // the generation the task was started under
    };

    explicit ProjectSession(QObject* parent = nullptr);
    ~ProjectSession() override;

    // Opens the project whose root is `path` (not a folder inside it) and starts its first scan.
    // Returns the failure text, empty on success; a failed open changes nothing.
    QString open(const QString& path);
    // Does nothing when no project is open.
    void close();
    // Reads the manifest file again; the failure text, empty on success, keeps the held one.
    QString reloadManifest();

    // Resolved against the root; an absolute path comes back unchanged, an empty one gives the
    // root.
    QString absolutePath(const QString& relativePath) const;
    // '/'-separated; a path outside the project begins with parent-folder steps.
    QString relativePath(const QString& absolutePath) const;

    // (Re)starts the 300 ms rescan timer when a project is open; bursts give one scan.
    void requestRescan();
    // Starts a background scan, or marks one as pending while one runs.
    void startScan();
    // Takes over the finished scan's result when it is still the newest.
    void onScanFinished();
    // Brings the watched paths in line with the index, at most 4000 of them.
    void rewatch();

    const QString& root() const { return root_; }
    bool isOpen() const { return !root_.isEmpty(); }
    const ProjectManifest& manifest() const { return manifest_; }
    const ScanResult& scanResult() const { return scanResult_; }
    const QList<Problem>& problems() const { return problems_; }
    int completedScans() const { return completedScans_; }

signals:
    void opened();
    void closed();
    void scanStarted();
    void scanFinished();
    void manifestChanged();

private:
    QString root_;
    ProjectManifest manifest_;
    ScanResult scanResult_;
    QList<Problem> problems_;
    QFileSystemWatcher fileWatcher_;
    QTimer rescanTimer_;
    QFutureWatcher<ScanOutput> scanWatcher_;
    qint64 scanGeneration_ = 0;
    bool scanning_ = false;
    bool rescanPending_ = false;
    int completedScans_ = 0;
};

} // namespace kivo::studio
