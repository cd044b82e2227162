/*
 * Builds a Qt TLS configuration from PEM files for either end of a grid connection. loadTls starts
 * from Qt's default configuration, adds authorities, then the side's own certificate and key, and
 * last decides whether the peer is verified. Any failure returns at once, so a caller never
 * receives a half-filled configuration. The studio's variant only fills a TlsFiles from the
 * environment and calls loadTls as a client.
 */
#include "grid/wire/tls_files.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace kivo::grid {

namespace {

QList<QSslCertificate> certificatesIn(const QString& path) {
    // FixedString takes the path literally; as a wildcard pattern, a name containing * or [ could
    // match other files. An unreadable file gives an empty list, so callers need only the one
    // emptiness test.
    return QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
}

QString missingKeyOrCertificate() {
    return QStringLiteral("A TLS certificate needs both the certificate and its private key.");
}

// An unencrypted RSA key, else an unencrypted EC key; a null key when it is neither.
QSslKey privateKeyFrom(const QByteArray& pem) {
    // QSslKey must be told the algorithm and is null when the PEM does not decode as that one, so
    // the types are tried in turn.
    const QSslKey rsa(pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, QByteArray());
    if (!rsa.isNull())
        return rsa;
    return QSslKey(pem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey, QByteArray());
}

} // namespace

bool tlsAvailable() {
    return QSslSocket::supportsSsl();
}

Outcome<QSslConfiguration> loadTls(const TlsFiles& files, bool server) {
    if (!tlsAvailable())
        return fail(QStringLiteral("This Qt build has no TLS support."));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);

    if (!files.caFile.isEmpty()) {
        const QList<QSslCertificate> authorities = certificatesIn(files.caFile);
        if (authorities.isEmpty())
            return fail(QStringLiteral("No certificates found in %1.").arg(files.caFile));
        // A daemon's own bundle is the only authority for its clients' certificates; a dialling
        // side trusts it besides the system's. Adding certificates ends Qt's loading of the
        // system's on demand, so a dialling side names them as well.
        configuration.setCaCertificates(
            server ? authorities : QSslConfiguration::systemCaCertificates() + authorities);
    }

    // Three cases matter: a certificate without a key and a key without a certificate are both
    // refused, and having neither is accepted only from a dialling side, which may stay anonymous.
    if (!files.certFile.isEmpty()) {
        if (files.keyFile.isEmpty())
            return fail(missingKeyOrCertificate());
        const QList<QSslCertificate> chain = certificatesIn(files.certFile);
        if (chain.isEmpty())
            return fail(QStringLiteral("No certificate found in %1.").arg(files.certFile));
        QFile keyFile(files.keyFile);
        if (!keyFile.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Cannot read the private key %1.").arg(files.keyFile));
        const QSslKey key = privateKeyFrom(keyFile.readAll());
        if (key.isNull())
            return fail(
                QStringLiteral("%1 is not an unencrypted RSA or EC private key in PEM format.")
                    .arg(files.keyFile));
        configuration.setLocalCertificateChain(chain);
        configuration.setPrivateKey(key);
    } else if (!files.keyFile.isEmpty()) {
        return fail(missingKeyOrCertificate());
    } else if (server) {
        return fail(QStringLiteral("A worker using TLS needs --cert and --key."));
    }

    // A dialling side verifies whatever requireClientCert says. For a server, VerifyPeer makes Qt
    // request the client's certificate and fail the handshake without a valid one; VerifyNone
    // requests none, so a CA bundle alone does not make client certificates compulsory.
    const bool verifyPeer = !server || files.requireClientCert;
    configuration.setPeerVerifyMode(verifyPeer ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
    return Outcome<QSslConfiguration>::success(configuration);
}

Outcome<QSslConfiguration> controllerTlsFromEnvironment() {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    TlsFiles files;
    files.certFile = environment.value(QStringLiteral("KIVO_GRID_CERT"));
    files.keyFile = environment.value(QStringLiteral("KIVO_GRID_KEY"));
    files.caFile = environment.value(QStringLiteral("KIVO_GRID_CA"));
    // With all three variables unset the fields are empty, which yields a client that presents no
    // certificate and keeps the default authorities.
    return loadTls(files, false);
}

} // namespace kivo::grid
