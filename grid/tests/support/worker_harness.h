#pragma once

#include "analysis/study_inputs.h"
#include "analysis/tests/support/fixture_project.h"
#include "grid/tests/support/handshake_ends.h"
#include "grid/worker/bundle_file.h"
#include "grid/worker/grid_worker_server.h"

#include <QHash>
#include <QSslSocket>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kivo::grid::test {

inline const QByteArray workerToken = QByteArrayLiteral("worker-test-token-0123456789");

// An in-process worker listening on 127.0.0.1, with its own cache folder and captured log.
class WorkerHarness {
public:
    // `options` without token and cache folder; the harness fills both.
    explicit WorkerHarness(WorkerOptions options = {});

    GridWorkerServer& server() { return *m_server; }
    QString cacheDir() const { return m_cache.path(); }
    quint16 port() const { return m_server->serverPort(); }
    QStringList log; // every logMessage line

private:
    QTemporaryDir m_cache;
    std::unique_ptr<GridWorkerServer> m_server;
};

// The studio's side of one connection to a harness: the handshake, then messages out and in.
class ControllerLink {
public:
    explicit ControllerLink(quint16 port, const QByteArray& token = workerToken);

    bool authenticate();
    void send(const QCborMap& message);
    // The next received message not yet taken, waiting for it; none after the time-out or once
    // the connection has ended.
    std::optional<QCborMap> next(int timeoutMs = 20000);
    // The next message of this type, skipping heartbeats and progress; none after the time-out.
    std::optional<QCborMap> nextOf(const QString& type, int timeoutMs = 20000);
    // Whether the worker has closed the connection (waiting for it).
    bool closedByWorker(int timeoutMs = 10000);

    QSslSocket& socket() { return *m_socket; }
    DiallingEnd& end() { return *m_end; }

private:
    std::unique_ptr<QSslSocket> m_socket;
    std::unique_ptr<DiallingEnd> m_end;
    qsizetype m_taken = 0;
};

// The fixture study as a grid job: its files, their contents and the locally resolved inputs.
class StudyJob {
public:
    StudyJob();

    kivo::test::FixtureProject project;
    analysis::StudyInputs inputs;
    QList<BundleFile> files;
    QHash<QString, QByteArray> contents; // by hash

    // Re-reads the project after a test changed it.
    void refresh(const QString& runPlan = QStringLiteral("QuarterlyValuation"));
    // Takes a changed file's content into the job without resolving the study again.
    void replaceFile(const QString& path);
    // Writes a file that the study does not read and sends it with the job.
    void addFile(const QString& path, const QByteArray& content);
    // Makes the study one of bootstrap returns alone, of `trials` trials over its 40 years.
    void bootstrapOnly(int trials);
    QCborMap jobMessage(const QString& jobId, bool chunks = false) const;
    // Answers a "missing" with one "blob" per hash.
    void serve(ControllerLink& link, const QCborMap& missing) const;
    // Sends the job and serves its contents; returns "ready", the text of the worker's "error",
    // the link's failure, or "no answer".
    QString preparationOutcome(ControllerLink& link, const QString& jobId,
                               bool chunks = false) const;
    // Sends the job and serves its contents; returns the worker's "ready", if any.
    std::optional<QCborMap> prepare(ControllerLink& link, const QString& jobId,
                                    bool chunks = false) const;

private:
    QString m_runPlan = QStringLiteral("QuarterlyValuation");
};

} // namespace kivo::grid::test
