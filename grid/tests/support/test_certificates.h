#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kivo::grid::test {

// TLS material made for one test run with the openssl command, in a temporary folder that is
// removed afterwards: a CA, a server certificate for 127.0.0.1 and localhost and a client
// certificate both signed by it and each fit for server and client authentication, a
// self-signed certificate nothing trusts, an EC key pair, and an encrypted key. Nothing of it is
// ever committed.
class TestCertificates {
public:
    // Null when openssl is missing or fails; `error` then says why.
    static std::unique_ptr<TestCertificates> make(QString* error);

    QString path(const QString& name) const { return folder.filePath(name); }

    QString caCert() const { return path("ca.crt"); }
    QString caKey() const { return path("ca.key"); }
    QString serverCert() const { return path("server.crt"); }
    QString serverKey() const { return path("server.key"); }
    QString clientCert() const { return path("client.crt"); }
    QString clientKey() const { return path("client.key"); }
    QString untrustedCert() const { return path("untrusted.crt"); }
    QString untrustedKey() const { return path("untrusted.key"); }
    QString ecCert() const { return path("ec.crt"); }
    QString ecKey() const { return path("ec.key"); }
    QString encryptedKey() const { return path("encrypted.key"); }

private:
    TestCertificates() = default;
    QTemporaryDir folder;
};

} // namespace kivo::grid::test
