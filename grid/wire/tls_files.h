#pragma once

// TLS for grid connections, from PEM files: a daemon's listening side (server mode) or any
// dialling side (client mode). TLS 1.2 or later; a dialling side always verifies its peer.

#include "core/outcome.h"

#include <QSslConfiguration>
#include <QString>

namespace kivo::grid {

struct TlsFiles {
    QString certFile;               // PEM certificate chain to present; empty = none
    QString keyFile;                // its unencrypted PEM RSA or EC private key; empty = none
    QString caFile;                 // PEM CA bundle trusted besides the system's; empty = none
    bool requireClientCert = false; // server mode: ask every client for a certificate
};

// Whether Qt's TLS backend is present.
bool tlsAvailable();

// The configuration the files describe. Checked in this order: the backend, the CA bundle,
// the certificate and key. Failures name the file concerned; a server needs a certificate.
Outcome<QSslConfiguration> loadTls(const TlsFiles& files, bool server);

// The studio's client configuration from KIVO_GRID_CERT, KIVO_GRID_KEY and KIVO_GRID_CA.
Outcome<QSslConfiguration> controllerTlsFromEnvironment();

} // namespace kivo::grid
