#pragma once

#include "analysis/study_inputs.h"
#include "grid/wire/endpoint.h"
#include "grid/wire/frame.h"

#include <QByteArray>
#include <QCborMap>
#include <QList>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace kivo::grid::test {

// A worker played by a script on 127.0.0.1, for the studio's side of a grid run: it says what its
// script gives instead of what a worker would, so that a test can make it misbehave in ways a real
// worker never does. Once a studio connects it sends `greeting` of the hello a worker would send;
// to a valid "auth" it answers `welcoming` of its welcome, to an invalid one "error" with a
// worker's text, and ends the connection; every later message of the studio goes to `answer`.
// Plaintext only. Serves the newest connection; runs on the thread of its event loop.
class ScriptedWorker : public QTcpServer {
public:
    using Script = std::function<QList<QCborMap>(const QCborMap&)>;

    explicit ScriptedWorker(QByteArray token);

    Endpoint endpoint() const;

    // Given the worker's hello, what it sends first. Unset: the hello.
    Script greeting;
    // Given the welcome that answers a valid "auth", what it sends instead. Unset: the welcome.
    Script welcoming;
    // The answer to each message of the studio after its "auth". Unset: none.
    Script answer;

    // Sends a message at once.
    void send(const QCborMap& message);
    // Sends bytes as they are, the start of a frame say, at once.
    void sendBytes(const QByteArray& bytes);
    // Sends a message now and then every `intervalMs` for as long as the connection lasts.
    void repeat(const QCborMap& message, int intervalMs);

    QList<QCborMap> received; // the studio's messages after its "auth", in order

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onReadyRead();

    QByteArray m_token;
    QTcpSocket* m_socket = nullptr;
    FrameReader m_reader;
    QByteArray m_nonce;
    bool m_authenticated = false;
};

// The script of a worker that computes in the test's own process: "ready" with the study's pair
// count for the job, and for each task the partial result of its range.
ScriptedWorker::Script computing(const analysis::StudyInputs& inputs);

} // namespace kivo::grid::test
