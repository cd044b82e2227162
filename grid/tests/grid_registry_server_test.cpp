/*
 * Runs a registry server on a loopback port and checks it from outside, through what clients
 * receive, what a query lists and which lines it logs. The fixture starts the server, dials peers
 * that have proven the token, and queries the list over a connection of its own. Client and server
 * exchange messages through the event loop, so a test sends, waits until the list, the log or the
 * socket shows the effect, and then compares. A bare TCP peer covers what happens before
 * authentication, and a last test covers mutual TLS.
 */
#include "grid/registry/grid_registry_server.h"

#include "core/build_info.h"
#include "core/tests/support/text_printers.h"
#include "grid/registry/registry_messages.h"
#include "grid/registry/registry_query.h"
#include "grid/tests/support/handshake_ends.h"
#include "grid/tests/support/loopback_pair.h"
#include "grid/tests/support/test_certificates.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/handshake.h"
#include "grid/wire/tls_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

const QByteArray kToken("registry-test-token-0123456789");

// A connection to the registry that has proven the token as `kind`.
struct Peer {
    // Declared before `end`, which holds a raw pointer to this socket: members are destroyed in
    // reverse order, so `end` goes first.
    std::unique_ptr<QSslSocket> socket = std::make_unique<QSslSocket>();
    std::unique_ptr<DiallingEnd> end;

    void send(const QCborMap& message) { socket->write(encodeFrame(message)); }
    // Means "ended" just for a peer that has been connected, since a socket not yet dialled is in
    // the same state.
    bool closed() const { return socket->state() == QAbstractSocket::UnconnectedState; }
};

// The defaults explain the "(w, 4 cores)" in the expected log lines. The final 0 is the last-seen
// age, which the tests do not expect back from a listing.
RegisteredMachine machine(const QString& endpoint, const QString& name = QStringLiteral("w"),
                          int cores = 4) {
    return {name, endpoint, cores, QStringLiteral("0.1.0"), 0};
}

class GridRegistryServerTest : public testing::Test {
protected:
    // The options are, in order, the token, the TLS settings (none means plain TCP), the
    // milliseconds after which an entry is stale, the milliseconds allowed for authenticating and,
    // where given, the largest number of machines. The log is connected before listening, so the
    // first line is caught too. Port 0 lets the system choose a free port, which the helpers below
    // then ask the server for; they need start() to have run.
    void start(RegistryOptions options = {kToken, std::nullopt, 30000, 15000}) {
        server = std::make_unique<GridRegistryServer>(std::move(options));
        QObject::connect(server.get(), &GridRegistryServer::logMessage,
                         [this](const QString& line) { log.append(line); });
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
    }

    Endpoint endpoint() const { return {QStringLiteral("127.0.0.1"), server->serverPort()}; }

    // Returns after the handshake, so a test can send its message at once. `kind` tells the
    // registry what the peer is, which decides the messages it may send.
    std::unique_ptr<Peer> dial(ConnectionEnd kind = ConnectionEnd::RegistrationClient) {
        auto peer = std::make_unique<Peer>();
        peer->end = std::make_unique<DiallingEnd>(peer->socket.get(), kind, kToken);
        peer->socket->connectToHost(QHostAddress::LocalHost, server->serverPort());
        EXPECT_TRUE(waitUntil([&] { return peer->end->authenticated; }));
        return peer;
    }

    // Each call makes a new query with a limit of 5 seconds. A failed query marks the test as
    // failed and yields an empty list, so a count of 0 cannot pass unnoticed on an error.
    QList<RegisteredMachine> listed() {
        const auto machines = queryRegistry(endpoint(), kToken, std::nullopt, 5000);
        EXPECT_TRUE(machines.ok()) << machines.error.toStdString();
        return machines.value.value_or(QList<RegisteredMachine>());
    }

    // Waits until the registry lists exactly `count` machines.
    bool listsCount(qsizetype count) {
        return waitUntil([&] { return listed().size() == count; }, 5000);
    }

    // Keeps the order of the list, so that comparing the result also checks the sorting.
    static QStringList endpointsOf(const QList<RegisteredMachine>& machines) {
        QStringList endpoints;
        for (const RegisteredMachine& m : machines)
            endpoints.append(m.endpoint);
        return endpoints;
    }

    std::unique_ptr<GridRegistryServer> server;
    QStringList log;
};

TEST_F(GridRegistryServerTest, ListsRegisteredMachinesInEndpointTextOrder) {
    start();
    auto first = dial();
    auto second = dial();
    auto third = dial();
    // Sent in the order b, a, A and expected back as A, a, b: the comparison is by character code,
    // where capitals come before small letters.
    first->send(registerMessage(machine(QStringLiteral("b-host:7451"), QStringLiteral("b"), 8)));
    second->send(registerMessage(machine(QStringLiteral("a-host:7451"), QStringLiteral("a"), 2)));
    third->send(registerMessage(machine(QStringLiteral("A-host:7451"), QStringLiteral("A"), 1)));
    ASSERT_TRUE(listsCount(3));

    const QList<RegisteredMachine> machines = listed();
    EXPECT_EQ(endpointsOf(machines), (QStringList{"A-host:7451", "a-host:7451", "b-host:7451"}));
    EXPECT_EQ(machines[2].name, "b");
    EXPECT_EQ(machines[2].cores, 8);
    EXPECT_EQ(machines[2].version, "0.1.0");
    for (const RegisteredMachine& m : machines) {
        // The age depends on how fast the test runs, so it is held to a range and not to a value.
        EXPECT_GE(m.lastSeenMs, 0);
        EXPECT_LE(m.lastSeenMs, 10000);
    }
    EXPECT_TRUE(log.contains("registry: b-host:7451 registered (b, 8 cores)"));
    EXPECT_TRUE(log.contains("registry: A-host:7451 registered (A, 1 cores)"));
}

TEST_F(GridRegistryServerTest, KeepAliveRefreshesAnEntryWithoutALogLine) {
    start();
    auto peer = dial();
    // The same connection sends the same endpoint three times: the first makes the entry, the
    // others refresh it.
    for (int i = 0; i < 3; ++i)
        peer->send(registerMessage(machine(QStringLiteral("w1:7451"))));
    ASSERT_TRUE(listsCount(1));
    EXPECT_EQ(log, QStringList{"registry: w1:7451 registered (w, 4 cores)"});
}

TEST_F(GridRegistryServerTest, ClosedConnectionTakesItsEntryAlong) {
    start();
    auto first = dial();
    auto second = dial();
    first->send(registerMessage(machine(QStringLiteral("w1:7451"))));
    second->send(registerMessage(machine(QStringLiteral("w2:7451"))));
    ASSERT_TRUE(listsCount(2));
    first->socket->disconnectFromHost();
    ASSERT_TRUE(listsCount(1));
    EXPECT_EQ(endpointsOf(listed()), QStringList{"w2:7451"});
    // The first two lines are skipped because the two connections may register in either order.
    EXPECT_EQ(log.mid(2), QStringList{"registry: w1:7451 left"});
}

TEST_F(GridRegistryServerTest, AConnectionKeepsOneEntryHoweverManyEndpointsItSends) {
    start();
    auto peer = dial();
    // Numbers below 250 keep both parts valid in an address; the last one, 2999, becomes
    // 10.0.11.249.
    for (int i = 0; i < 3000; ++i)
        peer->send(
            registerMessage(machine(QStringLiteral("10.0.%1.%2:7451").arg(i / 250).arg(i % 250))));
    // Each of the 3000 registrations logs a line, and each but the first also logs that the
    // endpoint before it left: 3000 + 2999 = 5999.
    ASSERT_TRUE(waitUntil([&] { return log.size() == 2 * 3000 - 1; }));
    EXPECT_EQ(endpointsOf(listed()), QStringList{"10.0.11.249:7451"});
    EXPECT_EQ(log.mid(0, 3), (QStringList{"registry: 10.0.0.0:7451 registered (w, 4 cores)",
                                          "registry: 10.0.0.0:7451 left",
                                          "registry: 10.0.0.1:7451 registered (w, 4 cores)"}));
    peer->socket->disconnectFromHost();
    ASSERT_TRUE(listsCount(0));
    EXPECT_EQ(log.last(), "registry: 10.0.11.249:7451 left");
}

TEST_F(GridRegistryServerTest, AFullRegistryRefusesNewEndpointsButNotItsOwnMachines) {
    // The fifth option sets the limit to two machines.
    start({kToken, std::nullopt, 30000, 15000, 2});
    auto first = dial();
    auto second = dial();
    first->send(registerMessage(machine(QStringLiteral("w1:7451"))));
    second->send(registerMessage(machine(QStringLiteral("w2:7451"))));
    ASSERT_TRUE(listsCount(2));

    auto third = dial();
    third->send(registerMessage(machine(QStringLiteral("w3:7451"))));
    ASSERT_TRUE(waitUntil([&] { return third->closed(); }));
    const QString full = "The registry lists 2 machines, its limit; no more can register.";
    // The peer is told the reason before the connection ends, and the log has the same text with
    // the peer's address.
    EXPECT_EQ(third->end->failure, full);
    EXPECT_EQ(log.last(), "registry: " + full + " (127.0.0.1)");

    // A listed connection may move to another endpoint, and a new one may take an endpoint over.
    first->send(registerMessage(machine(QStringLiteral("w4:7451"))));
    auto fourth = dial();
    fourth->send(registerMessage(machine(QStringLiteral("w2:7451"), QStringLiteral("four"))));
    // The list is sorted, so w1 would come first for as long as it is there. Seeing "four" in
    // front therefore shows both that `first` has moved to w4 and that w2 has a new owner.
    ASSERT_TRUE(waitUntil([&] { return listed().value(0).name == "four"; }));
    EXPECT_EQ(endpointsOf(listed()), (QStringList{"w2:7451", "w4:7451"}));
    // Neither message adds a machine to the count, so neither sender may be cut off although the
    // list is full.
    EXPECT_FALSE(first->closed());
    EXPECT_FALSE(fourth->closed());
}

TEST_F(GridRegistryServerTest, StaleEntriesMakeRoomInAFullRegistry) {
    // Entries turn stale after 500 ms here, and two fill the list.
    start({kToken, std::nullopt, 500, 15000, 2});
    auto first = dial();
    auto second = dial();
    first->send(registerMessage(machine(QStringLiteral("w1:7451"))));
    second->send(registerMessage(machine(QStringLiteral("w2:7451"))));
    ASSERT_TRUE(listsCount(2));
    ASSERT_TRUE(listsCount(0)); // both stale, their connections still open

    auto third = dial();
    third->send(registerMessage(machine(QStringLiteral("w3:7451"))));
    ASSERT_TRUE(listsCount(1));
    // Had the two stale entries still counted, this peer would have been refused as the third one.
    EXPECT_FALSE(third->closed()) << third->end->failure.toStdString();
    EXPECT_TRUE(log.contains("registry: 2 machines not registered again within 500 ms expired"))
        << log.join('\n').toStdString();

    // An expired machine that registers again is a new one, and the list has room for it.
    first->send(registerMessage(machine(QStringLiteral("w1:7451"))));
    // Looks for w1 alone, because w3 can itself turn stale while this waits.
    ASSERT_TRUE(waitUntil([&] { return endpointsOf(listed()).contains("w1:7451"); }));
    EXPECT_EQ(log.last(), "registry: w1:7451 registered (w, 4 cores)");
    EXPECT_FALSE(first->closed());
}

TEST_F(GridRegistryServerTest, StaleEntryIsHiddenUntilItsNextRegistration) {
    start({kToken, std::nullopt, 1000, 15000});
    auto peer = dial();
    peer->send(registerMessage(machine(QStringLiteral("w1:7451"))));
    ASSERT_TRUE(listsCount(1));
    ASSERT_TRUE(listsCount(0)); // stale after 1 s, the connection still open
    peer->send(registerMessage(machine(QStringLiteral("w1:7451"))));
    ASSERT_TRUE(listsCount(1));
    // One line for two registrations: with room in the list, a stale entry is hidden but kept, so
    // registering again refreshes it. In the full registry above, the entry had been removed and
    // its return was logged as new.
    EXPECT_EQ(log, QStringList{"registry: w1:7451 registered (w, 4 cores)"});
}

TEST_F(GridRegistryServerTest, LastRegistrationOfAnEndpointOwnsIt) {
    start();
    auto first = dial();
    auto second = dial();
    first->send(registerMessage(machine(QStringLiteral("shared:7451"), QStringLiteral("one"))));
    // Messages on two sockets have no fixed order between them, so the first must have arrived
    // before the second is sent.
    ASSERT_TRUE(waitUntil([&] { return log.size() == 1; }));
    second->send(registerMessage(machine(QStringLiteral("shared:7451"), QStringLiteral("two"))));
    ASSERT_TRUE(waitUntil([&] { return log.size() == 2; }));
    // The entry now belongs to the second connection, so the end of the first must neither remove
    // it nor log that it left.
    first->socket->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return first->closed(); }));
    const QList<RegisteredMachine> machines = listed();
    ASSERT_EQ(machines.size(), 1);
    EXPECT_EQ(machines[0].name, "two");
    EXPECT_EQ(log, (QStringList{"registry: shared:7451 registered (one, 4 cores)",
                                "registry: shared:7451 registered (two, 4 cores)"}));
}

// QString::arg fills placeholders wherever it finds them, so a name that holds "%1" could be
// changed if another value were filled in after it.
TEST_F(GridRegistryServerTest, TheRegisteredLineShowsANameAsItWasSent) {
    const QString names[] = {"name%1x", "%1%2%3", "w %3 cores) %2", "100%"};
    start();
    // Keeps the earlier connections open: a peer destroyed at the end of its round would close,
    // and its "left" line could land in the next round's log.
    std::vector<std::unique_ptr<Peer>> peers;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        log.clear();
        peers.push_back(dial());
        peers.back()->send(registerMessage(machine(QStringLiteral("w1:7451"), name, 2)));
        ASSERT_TRUE(waitUntil([&] { return !log.isEmpty(); }));
        // The expected line is joined with + and not with arg, which would act on the placeholders
        // in the name.
        EXPECT_EQ(log, QStringList{"registry: w1:7451 registered (" + name + ", 2 cores)"});
    }
}

TEST_F(GridRegistryServerTest, LongTextsAreCutAndCoresAreWholeNumbers) {
    start();
    auto peer = dial();
    QCborMap message =
        registerMessage({QString(300, 'n'), QStringLiteral("w1:7451"), 0, QString(60, 'v'), 0});
    // Replaces the 0 set above with a fraction, which must be cut and not rounded: 3.9 gives 3.
    message.insert(QStringLiteral("cores"), 3.9);
    peer->send(message);
    ASSERT_TRUE(listsCount(1));
    const RegisteredMachine listedMachine = listed().value(0);
    EXPECT_EQ(listedMachine.name, QString(200, 'n'));
    EXPECT_EQ(listedMachine.version, QString(50, 'v'));
    EXPECT_EQ(listedMachine.cores, 3);
}

TEST_F(GridRegistryServerTest, HeartbeatIsAcceptedSilently) {
    start();
    auto peer = dial();
    // Sent ahead of the registration on the same connection, so once the machine is listed the
    // heartbeat has been handled as well.
    peer->send(messageOfType(QLatin1String("heartbeat")));
    peer->send(registerMessage(machine(QStringLiteral("w1:7451"))));
    ASSERT_TRUE(listsCount(1));
    EXPECT_FALSE(peer->closed());
    EXPECT_TRUE(peer->end->failure.isEmpty());
}

TEST_F(GridRegistryServerTest, RefusedMessagesEndTheConnectionWithTheirText) {
    // With ":99999" behind it this is refused for its port, and the reply quotes just the first
    // 100 characters.
    const QString longEndpoint = QString(150, 'h');
    // Needs a name of its own, because QLatin1String views these bytes and does not copy them.
    const QByteArray longType(5000, 't');
    // A registration is a small message: one of 900 KB is refused on its first bytes.
    const QCborMap hugeHost = registerMessage(machine(QString(900000, 'h') + ":7451"));
    // Leaves out the key itself. The reply is the one an empty endpoint would get, with nothing
    // between the quotes.
    QCborMap noEndpoint = registerMessage(machine(QString()));
    noEndpoint.remove(QStringLiteral("endpoint"));
    // The padded endpoint would be w1:7451 once trimmed, yet its 300 blanks make it too long, so
    // the length must be judged before trimming. A host of 254 characters is one over the limit.
    // The huge host fails earlier, at the frame reader, and its text therefore gives the payload
    // size: the frame less its header. The last row is a good registration refused for the kind of
    // connection it comes from.
    const struct {
        const char* name;
        ConnectionEnd kind;
        QCborMap message;
        QString error;
    } cases[] = {
        {"port 0", ConnectionEnd::RegistrationClient, registerMessage(machine("w1:0")),
         "Invalid endpoint \"w1:0\"."},
        {"no endpoint", ConnectionEnd::RegistrationClient, noEndpoint, "Invalid endpoint \"\"."},
        {"not an address", ConnectionEnd::RegistrationClient, registerMessage(machine("[::1:7451")),
         "Invalid endpoint \"[::1:7451\"."},
        {"long endpoint cut to 100", ConnectionEnd::RegistrationClient,
         registerMessage(machine(longEndpoint + ":99999")),
         QStringLiteral("Invalid endpoint \"%1\".").arg(QString(100, 'h'))},
        {"host of 900 KB", ConnectionEnd::RegistrationClient, hugeHost,
         QStringLiteral("Frame of %1 bytes exceeds the 65536-byte limit.")
             .arg(encodeFrame(hugeHost).size() - frameHeaderSize)},
        {"host of 254 characters", ConnectionEnd::RegistrationClient,
         registerMessage(machine(QString(254, 'h') + ":7451")),
         QStringLiteral("Invalid endpoint \"%1\".").arg(QString(100, 'h'))},
        {"host with a space", ConnectionEnd::RegistrationClient,
         registerMessage(machine("bad host:7451")), "Invalid endpoint \"bad host:7451\"."},
        {"host with a slash", ConnectionEnd::RegistrationClient,
         registerMessage(machine("host/x:7451")), "Invalid endpoint \"host/x:7451\"."},
        {"endpoint padded past its longest text", ConnectionEnd::RegistrationClient,
         registerMessage(machine(QString(300, ' ') + "w1:7451")),
         QStringLiteral("Invalid endpoint \"%1\".").arg(QString(100, ' '))},
        {"long type cut to 100", ConnectionEnd::RegistrationClient,
         messageOfType(QLatin1String(longType)),
         QStringLiteral("Unexpected message \"%1\".").arg(QString(100, 't'))},
        {"a job", ConnectionEnd::RegistrationClient, messageOfType(QLatin1String("job")),
         "Unexpected message \"job\"."},
        {"registration by a studio's query", ConnectionEnd::RegistryQuery,
         registerMessage(machine("w1:7451")), "Unexpected message \"register\"."},
    };
    // One server takes the whole table, so it has to go on serving after each refusal.
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto peer = dial(c.kind);
        peer->send(c.message);
        ASSERT_TRUE(waitUntil([&] { return peer->closed(); }));
        EXPECT_EQ(peer->end->failure, c.error);
        // Comparing the whole log also shows that no "registered" or "left" line was written for
        // the refused peer.
        EXPECT_EQ(log, QStringList{QStringLiteral("registry: %1 (127.0.0.1)").arg(c.error)});
    }
    EXPECT_TRUE(listed().isEmpty());
}

// A bare TCP peer: it reads the registry's frames but proves nothing.
struct BarePeer {
    QTcpSocket socket;
    FrameReader reader;
    QList<QCborMap> received;

    // The handler is connected before dialling, so the registry's first frame cannot be missed. A
    // read that fails adds nothing to `received`.
    explicit BarePeer(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            if (auto messages = reader.read(socket))
                received.append(*messages);
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    // Gives the text of the first "error" message received, or an empty text if there is none.
    QString error() const {
        for (const QCborMap& message : received) {
            if (messageType(message) == QLatin1String("error"))
                return cborText(message.value(QLatin1String("message")));
        }
        return {};
    }
};

TEST_F(GridRegistryServerTest, ListBeforeAuthenticatingFailsTheHandshake) {
    start();
    BarePeer peer(server->serverPort());
    // The registry speaks first and names its role, without waiting for the client.
    ASSERT_TRUE(waitUntil([&] { return !peer.received.isEmpty(); }));
    EXPECT_EQ(cborText(peer.received[0].value(QLatin1String("role"))), "registry");
    // A list request stands where the proof of the token is due, so it is answered as a failed
    // proof and not as an unexpected message.
    peer.socket.write(encodeFrame(listMessage()));
    ASSERT_TRUE(
        waitUntil([&] { return peer.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(peer.error(), "Authentication failed: the KIVO_GRID_TOKEN values do not match.");
}

TEST_F(GridRegistryServerTest, IdleUnauthenticatedConnectionIsEnded) {
    // The 1500 ms allowed for authenticating appear in the text as 1.5 seconds.
    start({kToken, std::nullopt, 30000, 1500});
    BarePeer idle(server->serverPort());
    ASSERT_TRUE(
        waitUntil([&] { return idle.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(idle.error(), "No authentication within 1.5 seconds; closing the connection.");
    EXPECT_EQ(log,
              QStringList{"registry: No authentication within 1.5 seconds; closing the connection. "
                          "(127.0.0.1)"});
    // An authenticated connection has no deadline of its own.
    auto peer = dial();
    peer->send(registerMessage(machine(QStringLiteral("w1:7451"))));
    // The condition is false throughout, so this just runs the event loop for 2 seconds, longer
    // than the 1.5 allowed for authenticating.
    waitUntil([] { return false; }, 2000);
    EXPECT_FALSE(peer->closed());
}

TEST_F(GridRegistryServerTest, MutualTlsListsOnlyForClientsWithACertificate) {
    QString error;
    const auto certificates = TestCertificates::make(&error);
    ASSERT_NE(certificates, nullptr) << error.toStdString();
    const auto serverTls = loadTls(
        {certificates->serverCert(), certificates->serverKey(), certificates->caCert(), true},
        true);
    ASSERT_TRUE(serverTls.ok()) << serverTls.error.toStdString();
    const auto withCertificate = loadTls(
        {certificates->clientCert(), certificates->clientKey(), certificates->caCert(), false},
        false);
    // Has the authority's certificate to check the server with, but none of its own to present.
    const auto withoutCertificate = loadTls({{}, {}, certificates->caCert(), false}, false);
    ASSERT_TRUE(withCertificate.ok() && withoutCertificate.ok());
    start({kToken, *serverTls, 30000, 15000});

    const auto listedMachines = queryRegistry(endpoint(), kToken, *withCertificate, 5000);
    ASSERT_TRUE(listedMachines.ok()) << listedMachines.error.toStdString();
    // Nothing is registered, so an empty list is the right answer; the point is that the query
    // succeeds.
    EXPECT_TRUE(listedMachines->isEmpty());

    const auto refused = queryRegistry(endpoint(), kToken, *withoutCertificate, 5000);
    ASSERT_FALSE(refused.ok());
    // Just the start is compared, as the port differs from run to run and the rest depends on how
    // the connection failed.
    EXPECT_TRUE(refused.error.startsWith("Grid registry 127.0.0.1:"))
        << refused.error.toStdString();
    // The client may learn of the failure before the server has logged it, so the line is waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return !log.isEmpty(); }));
    EXPECT_TRUE(log[0].startsWith("registry TLS: ")) << log[0].toStdString();
}

} // namespace
