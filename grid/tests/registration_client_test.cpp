/*
 * Runs a RegistrationClient over loopback, against a real GridRegistryServer or against listeners
 * whose test ends answer the handshake, and checks what it sends, what it logs and when it tries
 * again. A test first makes a listener or picks a port, hands the port through settings() to
 * startClient(), then waits for a condition, since the outcome arrives later. The client's lines
 * and the real registry's lines are collected in separate lists, and an empty client log means
 * that no attempt led to a registration.
 */
#include "grid/registry/registration_client.h"

#include "core/build_info.h"
#include "core/tests/support/text_printers.h"
#include "grid/registry/grid_registry_server.h"
#include "grid/tests/support/handshake_ends.h"
#include "grid/tests/support/loopback_pair.h"
#include "grid/tests/support/test_certificates.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/tls_files.h"

#include <QHostInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

const QByteArray kToken("registry-test-token-0123456789");
const QString kAdvertised = QStringLiteral("worker.example:7460");

// A free loopback port: listened on, then closed again.
quint16 freePort() {
    // Port 0 lets the system choose. The destructor closes the listener on return, so nothing
    // answers on the port until a test starts a registry there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class RegistrationClientTest : public testing::Test {
protected:
    // The 100 ms interval and retry fit several repeats or attempts into a short wait. The six
    // threads come back as "cores" in the message.
    RegistrationSettings settings(quint16 port) const {
        RegistrationSettings made;
        made.token = kToken;
        made.registry = {QStringLiteral("127.0.0.1"), port};
        made.name = QStringLiteral("w1");
        made.threads = 6;
        made.advertisedEndpoint = kAdvertised;
        made.intervalMs = 100;
        made.retryMs = 100;
        return made;
    }

    void startClient(RegistrationSettings made) {
        // The assignment destroys a previous client only after the new one exists, so a test that
        // runs several resets the old one first.
        client = std::make_unique<RegistrationClient>(
            std::move(made), [this](const QString& line) { log.append(line); }, nullptr);
    }

    std::unique_ptr<GridRegistryServer> startRegistry(quint16 port,
                                                      const QByteArray& token = kToken) {
        auto registry = std::make_unique<GridRegistryServer>(
            RegistryOptions{token, std::nullopt, 30000, 15000});
        // Connected before listen(), so no line about an early connection is missed.
        QObject::connect(registry.get(), &GridRegistryServer::logMessage,
                         [this](const QString& line) { registryLog.append(line); });
        EXPECT_TRUE(registry->listen(QHostAddress::LocalHost, port));
        return registry;
    }

    // A listener whose connections are answered by test ends of `kind`.
    std::unique_ptr<AdoptingServer> fakeAnswerer(ConnectionEnd kind) {
        auto server = std::make_unique<AdoptingServer>();
        // Set before listen(), so the first connection already gets its end. Each connection
        // appends one: ends[0] is the first, and a reconnect shows as a further element.
        server->onAdopted = [this, kind](QSslSocket* socket) {
            ends.push_back(std::make_unique<AnsweringEnd>(socket, kind, kToken, false));
        };
        server->listen(QHostAddress::LocalHost, 0);
        return server;
    }

    std::vector<std::unique_ptr<AnsweringEnd>> ends;
    std::unique_ptr<RegistrationClient> client;
    QStringList log;
    QStringList registryLog;
};

// Three messages on ends[0] are a registration and two repeats over one connection. The log still
// holds a single line, as repeats are not reported.
TEST_F(RegistrationClientTest, RegistersAndRepeatsTheSameRegistration) {
    const auto registry = fakeAnswerer(ConnectionEnd::RegistrySession);
    startClient(settings(registry->serverPort()));
    ASSERT_TRUE(waitUntil([&] { return !ends.empty() && ends[0]->received.size() >= 3; }));

    EXPECT_EQ(ends[0]->dialler, ConnectionEnd::RegistrationClient);
    const QCborMap expected{{QStringLiteral("type"), QStringLiteral("register")},
                            {QStringLiteral("name"), QStringLiteral("w1")},
                            {QStringLiteral("endpoint"), kAdvertised},
                            {QStringLiteral("cores"), 6},
                            {QStringLiteral("kivoVersion"), kivo::build::version()}};
    for (const QCborMap& registration : ends[0]->received)
        EXPECT_EQ(registration, expected);
    EXPECT_EQ(expected.keys(), ends[0]->received[0].keys()); // and in this order
    EXPECT_TRUE(client->isRegistered());
    EXPECT_EQ(log, QStringList{"[registry] registered as worker.example:7460"});
}

TEST_F(RegistrationClientTest, DefaultsToTheHostNameAndEveryHardwareThread) {
    const auto registry = fakeAnswerer(ConnectionEnd::RegistrySession);
    RegistrationSettings made = settings(registry->serverPort());
    // An empty name and a zero thread count ask for the defaults.
    made.name.clear();
    made.threads = 0;
    startClient(made);
    ASSERT_TRUE(waitUntil([&] { return !ends.empty() && !ends[0]->received.isEmpty(); }));
    const QCborMap registration = ends[0]->received[0];
    EXPECT_EQ(cborText(registration.value(QLatin1String("name"))), QHostInfo::localHostName());
    EXPECT_EQ(cborInteger(registration.value(QLatin1String("cores"))),
              std::max(1, QThread::idealThreadCount()));
}

TEST_F(RegistrationClientTest, WaitsSilentlyForARegistryThatIsNotRunningYet) {
    const quint16 port = freePort();
    startClient(settings(port));
    // The condition never holds, so this is a pause of 400 ms, room for several attempts at a
    // retry of 100 ms. None of them may log a line.
    waitUntil([] { return false; }, 400);
    EXPECT_TRUE(log.isEmpty());

    const auto registry = startRegistry(port);
    ASSERT_TRUE(waitUntil([&] { return !log.isEmpty(); }));
    EXPECT_EQ(log, QStringList{"[registry] registered as worker.example:7460"});
    ASSERT_TRUE(waitUntil([&] { return registry->machines().size() == 1; }));
    EXPECT_EQ(registry->machines()[0].endpoint, kAdvertised);
}

TEST_F(RegistrationClientTest, RegistersAgainWithARestartedRegistry) {
    const quint16 port = freePort();
    auto registry = startRegistry(port);
    startClient(settings(port));
    ASSERT_TRUE(waitUntil([&] { return log.size() == 1; }));

    // Destroying the server drops the connection. The log's size marks the stage: 1 registered, 2
    // lost, 3 registered again.
    registry.reset();
    ASSERT_TRUE(waitUntil([&] { return log.size() == 2; }));
    EXPECT_TRUE(log[1].startsWith("[registry] lost the registry (")) << log[1].toStdString();
    EXPECT_TRUE(log[1].endsWith("); reconnecting")) << log[1].toStdString();
    waitUntil([] { return false; }, 400); // retries without further lines
    EXPECT_EQ(log.size(), 2);

    // On the same port, as the client keeps dialling the endpoint it was given.
    registry = startRegistry(port);
    ASSERT_TRUE(waitUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log[2], "[registry] registered as worker.example:7460");
    ASSERT_TRUE(waitUntil([&] { return registry->machines().size() == 1; }));
}

// The client's log must stay empty, so each case counts attempts at the other side: accepted
// connections, or lines of the registry that refuses the token. Three of them show that the client
// came back after a failure.
TEST_F(RegistrationClientTest, KeepsRetryingWhereNoRegistryAnswers) {
    const auto worker = fakeAnswerer(ConnectionEnd::WorkerSession);
    const auto silent = std::make_unique<AdoptingServer>();
    silent->listen(QHostAddress::LocalHost, 0);
    const quint16 otherTokenPort = freePort();
    const auto otherToken = startRegistry(otherTokenPort, "another-token-0123456789");
    const struct {
        const char* name;
        quint16 port;
        int deadlineMs;
        std::function<qsizetype()> attempts;
    } cases[] = {
        {"a worker's address", worker->serverPort(), handshakeDeadlineMs,
         [&] { return worker->adopted.size(); }},
        // Accepts the connection but never says hello: the handshake deadline ends the attempt.
        {"a silent listener", silent->serverPort(), 200, [&] { return silent->adopted.size(); }},
        {"a registry with another token", otherTokenPort, handshakeDeadlineMs,
         [&] { return qsizetype(registryLog.size()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrationSettings made = settings(c.port);
        made.deadlineMs = c.deadlineMs;
        startClient(made);
        ASSERT_TRUE(waitUntil([&] { return c.attempts() >= 3; }));
        EXPECT_FALSE(client->isRegistered());
        EXPECT_TRUE(log.isEmpty());
        // Stops the retries before the next case starts its own client.
        client.reset();
    }
    // These are the connections to the worker's listener: a peer that is no registry must not be
    // sent a registration.
    for (const std::unique_ptr<AnsweringEnd>& end : ends)
        EXPECT_TRUE(end->received.isEmpty());
    EXPECT_TRUE(registryLog[0].startsWith(
        "registry: Authentication failed: the KIVO_GRID_TOKEN values do not match. ("));
}

TEST_F(RegistrationClientTest, OversizedFrameDropsTheConnection) {
    AdoptingServer registry;
    registry.onAdopted = [](QSslSocket* socket) {
        // The header 0x00011171 is 65536 + 4465 = 70001, exactly the length of the body, so only
        // the size of the frame can be the reason to drop it.
        socket->write(QByteArray::fromHex("00011171") + QByteArray(70001, 'x'));
    };
    registry.listen(QHostAddress::LocalHost, 0);
    startClient(settings(registry.serverPort()));
    // A second connection shows that the client dropped the first and tried again. It was never
    // registered, so there is no loss to log.
    ASSERT_TRUE(waitUntil([&] { return registry.adopted.size() >= 2; }));
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(RegistrationClientTest, RegistersOverTlsAndRefusesAnUntrustedRegistry) {
    QString error;
    const auto certificates = TestCertificates::make(&error);
    ASSERT_NE(certificates, nullptr) << error.toStdString();
    // The servers load a certificate with its key, the client only the CA certificate it checks
    // them against.
    const auto serverTls =
        loadTls({certificates->serverCert(), certificates->serverKey(), {}, false}, true);
    const auto untrustedTls =
        loadTls({certificates->untrustedCert(), certificates->untrustedKey(), {}, false}, true);
    const auto clientTls = loadTls({{}, {}, certificates->caCert(), false}, false);
    ASSERT_TRUE(serverTls.ok() && untrustedTls.ok() && clientTls.ok());

    // Both rounds use the same token and client settings, so the certificate alone decides the
    // outcome.
    for (const auto& [tls, trusted] : {std::pair{*serverTls, true}, {*untrustedTls, false}}) {
        SCOPED_TRACE(trusted);
        GridRegistryServer registry({kToken, tls, 30000, 15000});
        ASSERT_TRUE(registry.listen(QHostAddress::LocalHost, 0));
        RegistrationSettings made = settings(registry.serverPort());
        made.tls = *clientTls;
        startClient(made);
        if (trusted) {
            ASSERT_TRUE(waitUntil([&] { return registry.machines().size() == 1; }));
            EXPECT_EQ(log, QStringList{"[registry] registered as worker.example:7460"});
        } else {
            // A refusal gives nothing to wait for, so 500 ms of attempts pass before the checks.
            waitUntil([] { return false; }, 500);
            EXPECT_FALSE(client->isRegistered());
            EXPECT_TRUE(registry.machines().isEmpty());
        }
        // The client goes before the registry does at the end of the round: still registered, it
        // would log the lost connection.
        client.reset();
        log.clear();
    }
}

} // namespace
