/*
 * Calls queryRegistry() on loopback listeners and checks both sides of its outcome: the text of a
 * failure and the machines of an answer. Failures come from a peer of the wrong kind, a wrong
 * token, silence and a closed port. For the answer, a test end does the handshake and a further
 * slot on its socket writes a list with malformed elements, which have to come back as defaults
 * instead of being dropped.
 */
#include "grid/registry/registry_query.h"

#include "core/tests/support/text_printers.h"
#include "grid/registry/grid_registry_server.h"
#include "grid/registry/registry_messages.h"
#include "grid/tests/support/handshake_ends.h"
#include "grid/tests/support/loopback_pair.h"
#include "grid/wire/cbor_fields.h"

#include <QCborArray>

#include <gtest/gtest.h>

#include <memory>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

const QByteArray kToken("registry-test-token-0123456789");

QString prefix(quint16 port) {
    return QStringLiteral("Grid registry 127.0.0.1:%1: ").arg(port);
}

Endpoint local(quint16 port) {
    return {QStringLiteral("127.0.0.1"), port};
}

// A listener whose every connection is answered by a test end of `kind`.
struct FakeAnswerer {
    AdoptingServer server;
    // Declared after the server and so destroyed before it, while the server that accepted their
    // sockets still exists.
    std::vector<std::unique_ptr<AnsweringEnd>> ends;

    FakeAnswerer(ConnectionEnd kind, const QByteArray& token) {
        // The token is captured by value, as the caller's reference may be gone when a connection
        // arrives.
        server.onAdopted = [this, kind, token](QSslSocket* socket) {
            ends.push_back(std::make_unique<AnsweringEnd>(socket, kind, token, false));
        };
        server.listen(QHostAddress::LocalHost, 0);
    }
};

TEST(RegistryQuery, FailsWithTheRegistrysOrTheSocketsReason) {
    FakeAnswerer worker(ConnectionEnd::WorkerSession, kToken);
    GridRegistryServer otherToken({QByteArray("another-token-0123456789"), {}, 30000, 15000});
    ASSERT_TRUE(otherToken.listen(QHostAddress::LocalHost, 0));
    AdoptingServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // The probe's scope closes the port again, which leaves a number nothing listens on.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }

    const struct {
        const char* name;
        quint16 port;
        QString reason;
    } cases[] = {
        {"a worker", worker.server.serverPort(),
         QStringLiteral("127.0.0.1:%1 is not a registry (it is a worker).")
             .arg(worker.server.serverPort())},
        {"another token", otherToken.serverPort(),
         "Authentication failed: the KIVO_GRID_TOKEN values do not match."},
        {"a silent listener", silent.serverPort(), "timed out"},
        {"nothing listening", closedPort, "Connection refused"},
    };
    for (const auto& c : cases) {
        const auto result = queryRegistry(local(c.port), kToken, std::nullopt, 500);
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error, prefix(c.port) + c.reason) << c.name;
    }
}

TEST(RegistryQuery, ReadsEveryElementOfTheAnswerUnfiltered) {
    FakeAnswerer registry(ConnectionEnd::RegistrySession, kToken);
    // Answers the first "list" with a hand-made "machines".
    registry.server.onAdopted = [&registry](QSslSocket* socket) {
        auto end =
            std::make_unique<AnsweringEnd>(socket, ConnectionEnd::RegistrySession, kToken, false);
        AnsweringEnd* answering = end.get();
        // Handshake bytes raise readyRead too, while no message has been received yet; the answer
        // goes out once the request is there. With the socket as context, the slot ends with it.
        QObject::connect(socket, &QSslSocket::readyRead, socket, [answering, socket] {
            if (answering->received.size() != 1)
                return;
            QCborMap machines = machinesMessage({{QStringLiteral("w1"), QStringLiteral("w1:7451"),
                                                  4, QStringLiteral("0.1.0"), 1200}});
            QCborArray list = machines.value(QStringLiteral("machines")).toArray();
            // A number where a map belongs, then a map with values of the wrong types and no
            // endpoint or version.
            list.append(7);
            QCborMap odd{{QStringLiteral("name"), 5},
                         {QStringLiteral("cores"), 2.7},
                         {QStringLiteral("lastSeenMs"), QStringLiteral("x")}};
            list.append(odd);
            machines.insert(QStringLiteral("machines"), list);
            socket->write(encodeFrame(machines));
        });
        // Moving the pointer leaves the end itself in place, so the slot's raw pointer stays
        // valid.
        registry.ends.push_back(std::move(end));
    };

    const auto result =
        queryRegistry(local(registry.server.serverPort()), kToken, std::nullopt, 5000);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    ASSERT_EQ(result->size(), 3);
    EXPECT_EQ(result->at(0), (RegisteredMachine{QStringLiteral("w1"), QStringLiteral("w1:7451"), 4,
                                                QStringLiteral("0.1.0"), 1200}));
    EXPECT_EQ(result->at(1), RegisteredMachine{});
    // The name 5 is no text and reads as empty, 2.7 cores are cut to 2, and the text "x" as a time
    // reads as 0.
    EXPECT_EQ(result->at(2), (RegisteredMachine{{}, {}, 2, {}, 0}));
    EXPECT_EQ(messageType(registry.ends[0]->received.value(0)), "list");
    EXPECT_EQ(registry.ends[0]->dialler, ConnectionEnd::RegistryQuery);
}

} // namespace
