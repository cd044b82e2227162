#include "core/build_info.h"
#include "core/tests/support/text_printers.h"
#include "grid/registry/registry_query.h"
#include "grid/tests/shared/tessaro_process.h"
#include "grid/tests/support/loopback_pair.h"
#include "grid/tests/support/test_certificates.h"
#include "grid/wire/tls_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

using namespace kivo::grid;
using kivo::grid::test::waitUntil;

namespace {

const QString kToken = QStringLiteral("tessaro-test-token-0123456789");

// One Tessaro process with the test's token; killed when the object goes.
class Tessaro : public test::TessaroProcess {
public:
    explicit Tessaro(const QStringList& arguments, const QString& token = kToken)
        : TessaroProcess(QStringLiteral(KIVO_TESSARO), arguments, token) {}
};

class TessaroTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        QString error;
        certificates = test::TestCertificates::make(&error).release();
        ASSERT_NE(certificates, nullptr) << error.toStdString();
    }
    static void TearDownTestSuite() {
        delete certificates;
        certificates = nullptr;
    }

    QString cache() const { return folder.filePath(QStringLiteral("cache")); }

    static inline test::TestCertificates* certificates = nullptr;
    QTemporaryDir folder;
};

TEST_F(TessaroTest, StartUpChecksStopWithTheirTextAndExitCode2) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QString takenPort = QString::number(taken.serverPort());
    QFile blocker(folder.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    const QString underFile = folder.filePath(QStringLiteral("file/cache"));
    const QString missing = folder.filePath(QStringLiteral("missing.pem"));
    const QString noToken;

    const struct {
        const char* name;
        QStringList arguments;
        QString token;
        QString message; // after "Tessaro: "; a trailing "*" matches any end
    } cases[] = {
        {"no token",
         {},
         noToken,
         "KIVO_GRID_TOKEN is not set. Set the same secret (at least 16 characters) on Studio's "
         "machine and on every worker."},
        {"no token, other options wrong too",
         {"--registry", "--listen", "somehost"},
         noToken,
         "KIVO_GRID_TOKEN is not set. Set the same secret (at least 16 characters) on Studio's "
         "machine and on every worker."},
        {"short token",
         {"--registry"},
         "fifteen-bytes..",
         "KIVO_GRID_TOKEN must be at least 16 characters."},
        {"listen not an address", {"--listen", "[::1"}, kToken, "\"[::1\" is not a valid address."},
        {"listen on a host name",
         {"--listen", "somehost:7451"},
         kToken,
         "--listen needs an IP address (e.g. 0.0.0.0 or 127.0.0.1), not \"somehost\"."},
        {"plaintext on every address",
         {"--listen", "0.0.0.0:0"},
         kToken,
         "Refusing to listen on 0.0.0.0 without TLS: data would cross the network unencrypted. "
         "Pass --cert and --key, or --allow-plaintext on a network you trust."},
        {"client certificates without TLS",
         {"--require-client-cert"},
         kToken,
         "--require-client-cert needs --cert and --key."},
        {"certificate without key",
         {"--cert", certificates->serverCert()},
         kToken,
         "A TLS certificate needs both the certificate and its private key."},
        {"key without certificate",
         {"--key", certificates->serverKey()},
         kToken,
         "A TLS certificate needs both the certificate and its private key."},
        {"port in use",
         {"--listen", "127.0.0.1:" + takenPort},
         kToken,
         "Cannot listen on 127.0.0.1:" + takenPort + ": *"},
        {"registry port in use",
         {"--registry", "--listen", "127.0.0.1:" + takenPort},
         kToken,
         "Cannot listen on 127.0.0.1:" + takenPort + ": *"},
        {"register on port 0",
         {"--listen", "127.0.0.1:0", "--register", "host:0"},
         kToken,
         "--register: \"host:0\" has an invalid port."},
        {"registry CA unreadable",
         {"--listen", "127.0.0.1:0", "--register", "127.0.0.1", "--registry-ca", missing},
         kToken,
         "No certificates found in " + missing + "."},
        {"advertise not an address",
         {"--listen", "127.0.0.1:0", "--advertise", "[x"},
         kToken,
         "--advertise: \"[x\" is not a valid address."},
        {"cache under a file",
         {"--listen", "127.0.0.1:0", "--cache", underFile},
         kToken,
         "Cannot create the cache folder " + underFile + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tessaro tessaro(c.arguments, c.token);
        EXPECT_EQ(tessaro.exitCode(), 2);
        EXPECT_TRUE(tessaro.out.isEmpty()) << tessaro.out.toStdString();
        const QString expected = "Tessaro: " + c.message;
        if (expected.endsWith(QLatin1Char('*'))) {
            EXPECT_TRUE(tessaro.errors().startsWith(expected.chopped(1)))
                << tessaro.errors().toStdString();
        } else {
            EXPECT_EQ(tessaro.errors(), expected + "\n");
        }
    }
}

TEST_F(TessaroTest, ListeningLineShowsTheBoundAddressAndSecurity) {
    const struct {
        const char* name;
        QStringList arguments;
        QString line; // before the port
        QString end;
    } cases[] = {
        {"worker",
         {"--listen", "127.0.0.1:0", "--cache", cache()},
         "Tessaro listening on 127.0.0.1:",
         " (plaintext)"},
        {"registry",
         {"--registry", "--listen", "127.0.0.1:0"},
         "Tessaro registry listening on 127.0.0.1:",
         " (plaintext)"},
        {"localhost",
         {"--registry", "--listen", "localhost:0"},
         "Tessaro registry listening on 127.0.0.1:",
         " (plaintext)"},
        {"every address, allowed in plaintext",
         {"--registry", "--listen", "0.0.0.0:0", "--allow-plaintext"},
         "Tessaro registry listening on 0.0.0.0:",
         " (plaintext)"},
        {"a CA bundle alone is ignored",
         {"--registry", "--listen", "127.0.0.1:0", "--ca", certificates->caCert()},
         "Tessaro registry listening on 127.0.0.1:",
         " (plaintext)"},
        {"TLS",
         {"--registry", "--listen", "127.0.0.1:0", "--cert", certificates->serverCert(), "--key",
          certificates->serverKey()},
         "Tessaro registry listening on 127.0.0.1:",
         " (TLS)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tessaro tessaro(c.arguments);
        const QString line = tessaro.listeningLine();
        EXPECT_TRUE(line.startsWith(c.line)) << line.toStdString();
        EXPECT_TRUE(line.endsWith(c.end)) << line.toStdString();
        EXPECT_GT(tessaro.port(), 0);
        EXPECT_EQ(tessaro.errors(), QString());
    }
}

TEST_F(TessaroTest, HelpAndVersionEndWithZeroAndAMalformedCommandLineWithOne) {
    Tessaro help({"--help"});
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.out.contains("Kivo worker agent. Set KIVO_GRID_TOKEN")) << help.out.data();
    EXPECT_TRUE(help.out.contains("--test-hang-at-task <n>"));
    Tessaro version({"--version"}, QString());
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_TRUE(version.out.contains(kivo::build::version().toUtf8()));
    Tessaro unknown({"--no-such-option"});
    EXPECT_EQ(unknown.exitCode(), 1);
}

TEST_F(TessaroTest, WorkerStartClearsOldJobFoldersAndKeepsTheStore) {
    QDir().mkpath(cache() + "/jobs/3-1/data");
    QDir().mkpath(cache() + "/store/blobs/ab");
    Tessaro worker({"--listen", "127.0.0.1:0", "--cache", cache()});
    ASSERT_FALSE(worker.listeningLine().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cache() + "/jobs"));
    EXPECT_TRUE(QFileInfo::exists(cache() + "/store/blobs/ab"));

    // A registry ignores the worker's options: no cache folder is made.
    const QString registryCache = folder.filePath(QStringLiteral("registry-cache"));
    Tessaro registry({"--registry", "--listen", "127.0.0.1:0", "--cache", registryCache,
                      "--register", "host:0"});
    ASSERT_FALSE(registry.listeningLine().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(registryCache));
}

// A registry that accepts only clients with a certificate signed by the test CA, and the studio's
// query of its list, which presents the studio's certificate.
class MutualTlsRegistryTest : public TessaroTest {
protected:
    void SetUp() override {
        const auto tls = loadTls(
            {certificates->clientCert(), certificates->clientKey(), certificates->caCert(), false},
            false);
        ASSERT_TRUE(tls.ok()) << tls.error.toStdString();
        queryTls = *tls;
        registry = startRegistry(QStringLiteral("127.0.0.1:0"));
        ASSERT_GT(registry->port(), 0);
    }

    static std::unique_ptr<Tessaro> startRegistry(const QString& listen) {
        return std::make_unique<Tessaro>(QStringList{
            "--registry", "--listen", listen, "--cert", certificates->serverCert(), "--key",
            certificates->serverKey(), "--ca", certificates->caCert(), "--require-client-cert"});
    }

    // A worker that registers with the registry, trusting the test CA for its certificate, and
    // serves with `certificate` and `key` when they are given.
    std::unique_ptr<Tessaro> startWorker(const QString& name, const QString& certificate = {},
                                         const QString& key = {}) const {
        QStringList arguments{"--listen",      "127.0.0.1:0",
                              "--cache",       folder.filePath(name),
                              "--name",        name,
                              "--register",    QStringLiteral("127.0.0.1:%1").arg(registry->port()),
                              "--registry-ca", certificates->caCert()};
        if (!certificate.isEmpty())
            arguments += QStringList{"--cert", certificate, "--key", key};
        return std::make_unique<Tessaro>(arguments);
    }

    QStringList listedEndpoints() const {
        const auto machines = queryRegistry({QStringLiteral("127.0.0.1"), registry->port()},
                                            kToken.toUtf8(), queryTls, 5000);
        QStringList endpoints;
        for (const RegisteredMachine& machine : machines.value.value_or(QList<RegisteredMachine>()))
            endpoints.append(machine.endpoint);
        return endpoints;
    }

    QSslConfiguration queryTls;
    std::unique_ptr<Tessaro> registry;
};

TEST_F(MutualTlsRegistryTest, WorkersRegisterWithTheirCertificateAndTheStudioQueriesTheList) {
    const quint16 registryPort = registry->port();
    std::vector<std::unique_ptr<Tessaro>> workers;
    QStringList advertised;
    for (int i = 0; i < 3; ++i) {
        workers.push_back(startWorker(QStringLiteral("worker-%1").arg(i),
                                      certificates->serverCert(), certificates->serverKey()));
        advertised.append(QStringLiteral("127.0.0.1:%1").arg(workers.back()->port()));
        EXPECT_TRUE(workers.back()->listeningLine().endsWith(" (TLS)"));
    }
    QStringList sorted = advertised;
    sorted.sort();
    ASSERT_TRUE(waitUntil([&] { return listedEndpoints() == sorted; }, 20000));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(workers[i]->errors().contains("[registry] registered as " + advertised[i]))
            << workers[i]->errors().toStdString();
    EXPECT_TRUE(
        registry->errors().contains("registry: " + advertised[0] + " registered (worker-0, "))
        << registry->errors().toStdString();

    // A killed worker's connection closes, and it leaves the list.
    workers[1]->stop();
    sorted.removeOne(advertised[1]);
    ASSERT_TRUE(waitUntil([&] { return listedEndpoints() == sorted; }, 20000));
    EXPECT_TRUE(registry->errors().contains("registry: " + advertised[1] + " left"));

    // A registry restarted on its port is registered with again by every worker left.
    registry->stop();
    const QString firstRegistryOutput = registry->errors();
    registry = startRegistry(QStringLiteral("127.0.0.1:%1").arg(registryPort));
    ASSERT_EQ(registry->port(), registryPort);
    ASSERT_TRUE(waitUntil([&] { return listedEndpoints() == sorted; }, 20000));
    EXPECT_TRUE(workers[0]->errors().contains("[registry] lost the registry ("));

    // The token never appears in any output.
    QString everything =
        firstRegistryOutput + registry->errors() + QString::fromLocal8Bit(registry->out);
    for (const auto& worker : workers)
        everything += worker->errors() + QString::fromLocal8Bit(worker->out);
    EXPECT_FALSE(everything.contains(kToken));
}

TEST_F(MutualTlsRegistryTest, WorkersWithoutACertificateItTrustsNeverAppear) {
    const struct {
        const char* name;
        QString certificate;
        QString key;
        QString refusal; // the registry's log line for each refused attempt
    } cases[] = {
        {"other-authority", certificates->untrustedCert(), certificates->untrustedKey(),
         "registry TLS: The certificate is self-signed, and untrusted"},
        {"no-certificate", {}, {}, "registry TLS: The peer did not present any certificate"},
    };
    std::vector<std::unique_ptr<Tessaro>> refused;
    for (const auto& c : cases)
        refused.push_back(startWorker(QString::fromLatin1(c.name), c.certificate, c.key));
    // A trusted worker shows the registry at work meanwhile.
    const auto trusted = startWorker(QStringLiteral("trusted"), certificates->serverCert(),
                                     certificates->serverKey());
    const QStringList expected{QStringLiteral("127.0.0.1:%1").arg(trusted->port())};

    // Every attempt is refused in the TLS handshake and tried again: wait for two of each.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& c : cases)
                if (registry->errors().count(c.refusal) < 2)
                    return false;
            return listedEndpoints() == expected;
        },
        30000))
        << registry->errors().toStdString();
    EXPECT_EQ(listedEndpoints(), expected);
    for (const auto& worker : refused) {
        EXPECT_GT(worker->port(), 0);
        EXPECT_FALSE(worker->errors().contains("[registry] registered as"))
            << worker->errors().toStdString();
        EXPECT_FALSE(registry->errors().contains(
            QStringLiteral("registry: 127.0.0.1:%1 registered").arg(worker->port())))
            << registry->errors().toStdString();
    }
}

} // namespace
