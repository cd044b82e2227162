#pragma once

// The studio's connection to one machine of a grid run: dialling, the dialling side of the
// handshake, the job's inputs, tasks and their results. Owned by its GridRun; runs on the
// run's thread.

#include "grid/run/machine_status.h"
#include "grid/wire/endpoint.h"
#include "grid/wire/frame.h"
#include "grid/wire/result_frame.h"

#include <QByteArray>
#include <QCborMap>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

class QSslSocket;

namespace kivo::grid {

class GridRun;

class Link : public QObject {
public:
    // A link in the state "Connecting", its socket connected to the link's failure paths; it
    // dials only in dial().
    Link(GridRun& run, const Endpoint& endpoint);
    ~Link() override;

    MachineStatus status;
    qint64 taskFirst = 0;
    qint64 taskEnd = 0;
    bool busy = false; // a task is out
    qint64 taskId = 0;
    qint64 taskDone = 0; // pairs of the task out, as last reported
    bool ready = false;  // "ready" came with the run's pair count
    bool failed = false; // takes no further part in the run
    bool waiting = false; // leaves its large result in the network while another is taken in
    QElapsedTimer lastHeard;
    // Since dispatch or the task's last change of its done count; while the job is prepared,
    // since the job or the last served "missing".
    QElapsedTimer lastProgress;
    GridRun* run; // the owner
    Endpoint endpoint;
    QSslSocket* socket; // a child of the link
    FrameReader reader;
    QByteArray ownNonce;
    QByteArray workerNonce;
    QTimer connectTimer;
    bool authenticated = false;
    bool parquet = false; // the worker can send chunk files
    QString buildNote;    // set when the worker is of another build than the studio
    QString activity;     // the detail without the build note
    QSet<QString> served; // hashes whose content went out on this link, each once

    // Starts the connect timer and dials, with TLS when the run has a configuration.
    void dial();
    void onReadyRead();
    // The payload length of the frame this link receives next, from the bytes it has read and
    // those waiting in its socket; -1 while its header has not fully arrived.
    qint64 nextFrameLength() const;
    void handleMessage(ReceivedMessage& message);
    // Fails the link once: aborts its socket and hands it to the run.
    void fail(const QString& message);
    // Sets the detail shown with the state; a build note stays appended to it.
    void setDetail(const QString& detail);
    // Sends one message.
    void send(const QCborMap& message);

private:
    void onHello(const QCborMap& message);
    void checkBuild(const QCborMap& hello);
    void onWelcome(const QCborMap& message);
    void onMissing(const QCborMap& message);
    void onReady(const QCborMap& message);
    void onProgress(const QCborMap& message);
    void onResult(ReceivedMessage& message);
};

} // namespace kivo::grid
