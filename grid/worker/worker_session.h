#pragma once

// One studio connection on a Tessaro worker, from the accepted socket to its deletion: the
// worker's side of the handshake, heartbeats, the job with its missing contents, the job's
// preparation on the global pool, tasks one at a time under the daemon-wide lock with progress
// and result, errors and clean-up. A child of its server; it deletes itself once its connection
// has ended. Everything here runs on the thread of the event loop.

#include "grid/wire/backpressure.h"
#include "grid/wire/frame.h"
#include "grid/wire/memory_budget.h"
#include "grid/worker/blob_store.h"
#include "grid/worker/bundle_file.h"

#include <QObject>
#include <QSet>

#include <cstdint>
#include <functional>
#include <memory>

class QSslSocket;
class QTimer;

namespace kivo::analysis {
struct StudyInputs;
}

namespace kivo::grid {

class GridWorkerServer;
struct Prepared;
struct TaskOutcome;
struct TaskState;

class WorkerSession : public QObject {
public:
    // Becomes the server's child and the socket's parent, and says hello at once on a plaintext
    // connection or once the server-side TLS handshake has finished.
    WorkerSession(GridWorkerServer* server, QSslSocket* socket, quint64 id);
    ~WorkerSession() override;

private:
    void sendHello();
    void onReadyRead();
    void handle(const QCborMap& message);
    void authenticate(const QCborMap& message);
    void onJob(const QCborMap& message);
    void onBlob(const QCborMap& message);
    void prepare();
    void finishPreparation(quint64 generation, const Prepared& prepared);
    void onTask(const QCborMap& message);
    void finishTask(TaskOutcome outcome);
    void sendProgress();
    void cancelTask();
    void onAuthenticationTimeout();
    void send(const QCborMap& message);
    void write(QByteArray frame);
    void feed();
    // Charges what the session holds to its account: the prepared study and, while it holds one,
    // its result on the way are honest work the memory check judged, the rest is charged.
    void chargeHoldings();
    // Runs one step of the session's work on the event loop. An allocation that fails in it ends
    // this connection with a text naming memory, letting go of what it holds; the worker and its
    // other sessions go on.
    void guarded(const std::function<void()>& step);
    // The memory this session's next preparation or task may count on: the machine's, less what
    // the worker's other connections hold.
    std::uint64_t memoryLeft() const;
    // The threads the job's study runs on: the job's count within the worker's cap; 0 for every
    // core.
    quint32 studyThreads() const;
    QString jobFolder() const;
    void fail(const QString& message);
    void drop(const QString& reason);
    void stopTalking();
    void log(const QString& text);
    void onDisconnected();

    GridWorkerServer* m_server; // the owning parent
    QSslSocket* m_socket;       // a child of the session
    quint64 m_id;
    QString m_peer; // the peer's address, kept for the lines logged after it is gone
    BlobStore m_store;
    FrameReader m_reader;
    Backpressure m_backpressure{m_socket, this, [this] { guarded([this] { onReadyRead(); }); }};
    MemoryBudget::Account m_account;
    QByteArray m_nonce;
    bool m_authenticated = false;
    bool m_disconnected = false;
    bool m_closing = false;  // a failure was sent; nothing more is handled or sent
    bool m_silenced = false; // the hang test hook fired
    QTimer* m_heartbeatTimer;
    QTimer* m_progressTimer;
    QTimer* m_authTimer;

    // The current job.
    QString m_jobId;
    QString m_runPlan;
    QString m_runConfig;
    QList<BundleFile> m_files;
    QSet<QString> m_missing;
    quint32 m_jobThreads = 0;
    bool m_chunkMode = false;
    std::shared_ptr<const analysis::StudyInputs> m_inputs; // set: the job is ready
    qint64 m_preparedBytes = 0;                            // what m_inputs holds
    // Each job gets the next generation; a preparation answers only for the current one. One
    // preparation runs at a time, so two never write the same job folder.
    quint64 m_jobGeneration = 0;
    bool m_preparing = false;
    bool m_preparationWanted = false;

    // The current task.
    std::shared_ptr<TaskState> m_task;
    qint64 m_taskId = 0;
    int m_lastDone = -1;

    // A frame larger than a send window goes out a window at a time, as the connection drains, so
    // the connection never holds a second copy of a large result; what is sent meanwhile waits.
    QByteArray m_outbox;
    qsizetype m_outboxSent = 0;
    QList<QByteArray> m_queued;
};

} // namespace kivo::grid
