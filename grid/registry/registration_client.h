#pragma once

#include "grid/wire/endpoint.h"
#include "grid/wire/frame.h"
#include "grid/wire/handshake_deadline.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

class QSslSocket;

namespace kivo::grid {

// What a worker's registration needs of the worker.
struct RegistrationSettings {
    QByteArray token;                     // the shared token of the handshake
    Endpoint registry;                    // where the registry listens
    std::optional<QSslConfiguration> tls; // client TLS for the registry; empty for plaintext
    QString name;                         // the worker's name; empty for the host name
    std::uint32_t threads = 0;            // the worker's thread cap; 0 for every hardware thread
    QString advertisedEndpoint;           // "host:port" the studio should dial
    int intervalMs = 10000;               // period of the keep-alive registration
    int retryMs = 3000;                   // pause before a new attempt
    int deadlineMs = handshakeDeadlineMs; // from dialling to a verified "welcome"
};

// Keeps a worker on a registry's list: dials, proves the token as a registration client, sends
// "register" and repeats it as a keep-alive; on any failure drops the connection and dials again
// after a pause, for ever. Reports through `log`, each line beginning "[registry] ": a success
// after every (re)connection, and the loss of a registration once. Lives on the thread of its
// parent's event loop.
class RegistrationClient : public QObject {
public:
    RegistrationClient(RegistrationSettings settings, std::function<void(const QString&)> log,
                       QObject* parent);

    bool isRegistered() const { return m_registered; }

private:
    void connectNow();
    void onReadyRead();
    void sendRegister();
    void retryLater(const QString& reason);
    void log(const QString& message) const;

    RegistrationSettings m_settings;
    std::function<void(const QString&)> m_log;
    QSslSocket* m_socket = nullptr; // owned as a child; replaced on every attempt
    FrameReader m_reader;
    QByteArray m_registryNonce;
    QByteArray m_ownNonce;
    QTimer m_keepAliveTimer;
    QTimer m_retryTimer;
    QTimer m_deadlineTimer;
    bool m_registered = false;
};

} // namespace kivo::grid
