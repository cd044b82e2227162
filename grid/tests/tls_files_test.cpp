/*
 * Checks how TLS files become a QSslConfiguration, first as input and output and then on the wire.
 * The tests compare loadTls errors word for word, inspect the resulting configurations, feed
 * controllerTlsFromEnvironment through environment variables, and let configurations meet over
 * loopback sockets. They share one set of certificates, made before the first test and deleted
 * after the last, and read it through const references. A certificate from the wrong issuer still
 * loads; it is the handshake in the last test that turns it down.
 */
#include "grid/wire/tls_files.h"

#include "core/tests/support/text_printers.h"
#include "grid/tests/support/loopback_pair.h"
#include "grid/tests/support/test_certificates.h"

#include <QSslKey>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

class TlsFilesTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        QString error;
        // release() hands ownership to the raw static pointer, so TearDownTestSuite has to delete
        // it.
        certificates = TestCertificates::make(&error).release();
        ASSERT_NE(certificates, nullptr) << error.toStdString();
    }
    static void TearDownTestSuite() {
        delete certificates;
        certificates = nullptr;
    }
    static TestCertificates* certificates;
};

TestCertificates* TlsFilesTest::certificates = nullptr;

// Each row is one call of loadTls with the exact error it must give. A key without its certificate
// gets the message about the pair even on a server, not the one about --cert and --key, which is
// left for a server given neither file.
TEST_F(TlsFilesTest, LoadsOrRefusesEachCombinationOfFiles) {
    const TestCertificates& c = *certificates;
    const QString missing = c.path("absent.pem");
    const QString wildcard = c.path("c*.crt"); // a literal name, never a pattern
    const struct {
        const char* name;
        // Filled in the order certificate, private key, CA bundle, and whether a server demands a
        // certificate from its clients.
        TlsFiles files;
        bool server;
        QString error; // empty: loads
    } cases[] = {
        {"client without files", {}, false, {}},
        {"client with a CA bundle", {{}, {}, c.caCert(), false}, false, {}},
        {"client with its certificate",
         {c.clientCert(), c.clientKey(), c.caCert(), false},
         false,
         {}},
        {"server", {c.serverCert(), c.serverKey(), {}, false}, true, {}},
        {"server asking for client certificates",
         {c.serverCert(), c.serverKey(), c.caCert(), true},
         true,
         {}},
        {"EC key", {c.ecCert(), c.ecKey(), {}, false}, true, {}},
        {"server without files", {}, true, "A worker using TLS needs --cert and --key."},
        {"certificate without key",
         {c.serverCert(), {}, {}, false},
         false,
         "A TLS certificate needs both the certificate and its private key."},
        {"key without certificate",
         {{}, c.serverKey(), {}, false},
         false,
         "A TLS certificate needs both the certificate and its private key."},
        {"key without certificate, server",
         {{}, c.serverKey(), {}, false},
         true,
         "A TLS certificate needs both the certificate and its private key."},
        {"CA bundle that does not exist, read first",
         {c.serverCert(), c.serverKey(), missing, false},
         true,
         QStringLiteral("No certificates found in %1.").arg(missing)},
        {"CA bundle holding only a key",
         {{}, {}, c.caKey(), false},
         false,
         QStringLiteral("No certificates found in %1.").arg(c.caKey())},
        {"CA bundle path with a wildcard",
         {{}, {}, wildcard, false},
         false,
         QStringLiteral("No certificates found in %1.").arg(wildcard)},
        {"certificate file holding a key",
         {c.serverKey(), c.serverKey(), {}, false},
         true,
         QStringLiteral("No certificate found in %1.").arg(c.serverKey())},
        {"key file missing",
         {c.serverCert(), missing, {}, false},
         true,
         QStringLiteral("Cannot read the private key %1.").arg(missing)},
        {"encrypted key",
         {c.serverCert(), c.encryptedKey(), {}, false},
         true,
         QStringLiteral("%1 is not an unencrypted RSA or EC private key in PEM format.")
             .arg(c.encryptedKey())},
        {"key file holding a certificate",
         {c.serverCert(), c.serverCert(), {}, false},
         true,
         QStringLiteral("%1 is not an unencrypted RSA or EC private key in PEM format.")
             .arg(c.serverCert())},
    };
    for (const auto& tlsCase : cases) {
        const auto loaded = loadTls(tlsCase.files, tlsCase.server);
        EXPECT_EQ(loaded.error, tlsCase.error) << tlsCase.name;
        EXPECT_EQ(loaded.ok(), tlsCase.error.isEmpty()) << tlsCase.name;
    }
}

TEST_F(TlsFilesTest, ConfiguresVerificationCertificatesAndProtocol) {
    const TestCertificates& c = *certificates;
    // Taken at run time because the number of system authorities differs between machines. With
    // 140 of them, the client given the one-certificate bundle must end up with 141, which shows
    // that a client's bundle adds to the system's authorities.
    const int systemAuthorities = QSslConfiguration::systemCaCertificates().size();

    const auto bare = loadTls({}, false);
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->peerVerifyMode(), QSslSocket::VerifyPeer);
    EXPECT_TRUE(bare->localCertificateChain().isEmpty());
    EXPECT_EQ(bare->protocol(), QSsl::TlsV1_2OrLater);

    const auto withBundle = loadTls({{}, {}, c.caCert(), false}, false);
    ASSERT_TRUE(withBundle.ok());
    EXPECT_EQ(withBundle->caCertificates().size(), systemAuthorities + 1);
    EXPECT_TRUE(
        withBundle->caCertificates().contains(QSslCertificate::fromPath(c.caCert()).first()));
    EXPECT_TRUE(withBundle->localCertificateChain().isEmpty());

    const auto server = loadTls({c.serverCert(), c.serverKey(), {}, false}, true);
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(server->peerVerifyMode(), QSslSocket::VerifyNone);
    EXPECT_EQ(server->localCertificate(), QSslCertificate::fromPath(c.serverCert()).first());
    EXPECT_FALSE(server->privateKey().isNull());

    const auto strict = loadTls({c.serverCert(), c.serverKey(), {}, true}, true);
    ASSERT_TRUE(strict.ok());
    EXPECT_EQ(strict->peerVerifyMode(), QSslSocket::VerifyPeer);

    // Given its own bundle, a daemon trusts only that bundle for client certificates.
    const auto ownBundle = loadTls({c.serverCert(), c.serverKey(), c.caCert(), true}, true);
    ASSERT_TRUE(ownBundle.ok());
    // Compared as a whole list, unlike the client's count above: a system authority left in it
    // would make this fail.
    EXPECT_EQ(ownBundle.value->caCertificates(), QSslCertificate::fromPath(c.caCert()));

    const auto ec = loadTls({c.ecCert(), c.ecKey(), {}, false}, true);
    ASSERT_TRUE(ec.ok());
    EXPECT_EQ(ec->privateKey().algorithm(), QSsl::Ec);
}

TEST_F(TlsFilesTest, StudioConfigurationComesFromItsEnvironment) {
    const TestCertificates& c = *certificates;
    // The variables belong to the whole process. They are set and cleared around three calls, and
    // the checks come after the last unsetenv, so a failing ASSERT cannot leave them behind for a
    // later test.
    setenv("KIVO_GRID_CERT", c.clientCert().toUtf8().constData(), 1);
    setenv("KIVO_GRID_KEY", c.clientKey().toUtf8().constData(), 1);
    setenv("KIVO_GRID_CA", c.caCert().toUtf8().constData(), 1);
    const auto full = controllerTlsFromEnvironment();
    unsetenv("KIVO_GRID_KEY");
    const auto withoutKey = controllerTlsFromEnvironment();
    unsetenv("KIVO_GRID_CERT");
    unsetenv("KIVO_GRID_CA");
    const auto none = controllerTlsFromEnvironment();

    ASSERT_TRUE(full.ok()) << full.error.toStdString();
    EXPECT_EQ(full->localCertificate(), QSslCertificate::fromPath(c.clientCert()).first());
    EXPECT_EQ(full->peerVerifyMode(), QSslSocket::VerifyPeer);
    EXPECT_EQ(withoutKey.error,
              QStringLiteral("A TLS certificate needs both the certificate and its private key."));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->localCertificateChain().isEmpty());
}

// What became of one TLS connection over loopback.
struct TlsConnection {
    bool clientEncrypted = false;
    bool serverEncrypted = false;
    bool closed = false;
};

// Opens a pair of sockets and samples both ends until the connection is settled one way or the
// other. The result of waitUntil is not used: if neither outcome arrives in time, the fields keep
// the last state seen, and the caller's checks fail on it.
TlsConnection connectWith(const QSslConfiguration& server, const QSslConfiguration& client) {
    LoopbackPair pair = LoopbackPair::open(server, client);
    TlsConnection result;
    waitUntil([&] {
        const QSslSocket* answering = pair.answering();
        result.clientEncrypted = pair.dialling->isEncrypted();
        result.serverEncrypted = answering && answering->isEncrypted();
        result.closed = pair.dialling->state() == QAbstractSocket::UnconnectedState ||
                        (answering && answering->state() == QAbstractSocket::UnconnectedState);
        // Both ends must be encrypted before this counts as success. Under TLS 1.3 a client
        // finishes its handshake before the server has judged the client's certificate, so its
        // flag alone can be true on a connection that is about to be refused.
        return (result.clientEncrypted && result.serverEncrypted) || result.closed;
    });
    return result;
}

TEST_F(TlsFilesTest, ConnectsOnlyWhenEachRequiredCertificateVerifies) {
    const TestCertificates& c = *certificates;
    const auto load = [](const TlsFiles& files, bool server) {
        const auto loaded = loadTls(files, server);
        EXPECT_TRUE(loaded.ok()) << loaded.error.toStdString();
        // A failed load is already reported above; the default configuration lets the test go on
        // instead of dereferencing an empty value.
        return loaded.value.value_or(QSslConfiguration());
    };
    const QSslConfiguration server = load({c.serverCert(), c.serverKey(), {}, false}, true);
    const QSslConfiguration mutualServer =
        load({c.serverCert(), c.serverKey(), c.caCert(), true}, true);
    const QSslConfiguration untrustedServer =
        load({c.untrustedCert(), c.untrustedKey(), {}, false}, true);
    const QSslConfiguration trustingClient = load({{}, {}, c.caCert(), false}, false);
    const QSslConfiguration certifiedClient =
        load({c.clientCert(), c.clientKey(), c.caCert(), false}, false);
    // Trusts the server's issuer but presents a certificate that does not verify against the CA
    // bundle of mutualServer, so the refusal has to come from the server.
    const QSslConfiguration selfCertifiedClient =
        load({c.untrustedCert(), c.untrustedKey(), c.caCert(), false}, false);
    // Knows just the system's authorities, which do not include the test CA, so it must turn down
    // a server certificate that trustingClient accepts.
    const QSslConfiguration systemOnlyClient = load({}, false);

    const struct {
        const char* name;
        QSslConfiguration server;
        QSslConfiguration client;
        bool connects;
    } cases[] = {
        {"server-only TLS", server, trustingClient, true},
        {"mutual TLS", mutualServer, certifiedClient, true},
        {"untrusted server certificate", untrustedServer, trustingClient, false},
        {"server certificate unknown to the system's authorities", server, systemOnlyClient, false},
        {"client without a certificate where one is required", mutualServer, trustingClient, false},
        {"client certificate that does not verify", mutualServer, selfCertifiedClient, false},
    };
    for (const auto& connection : cases) {
        const TlsConnection result = connectWith(connection.server, connection.client);
        if (connection.connects) {
            EXPECT_TRUE(result.clientEncrypted && result.serverEncrypted) << connection.name;
        } else {
            // The client's flag is left unchecked, because with TLS 1.3 it may have been true for
            // a moment before the server's refusal arrived.
            EXPECT_FALSE(result.serverEncrypted) << connection.name;
            EXPECT_TRUE(result.closed) << connection.name;
        }
    }
}

} // namespace
