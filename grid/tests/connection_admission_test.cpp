// Both daemons' servers at their connection limit: connections that have authenticated keep their
// places and the server takes no more until one closes; one that has not gives way to a newcomer.

#include "grid/wire/connection_admission.h"

#include "grid/registry/grid_registry_server.h"
#include "grid/tests/support/handshake_ends.h"
#include "grid/tests/support/loopback_pair.h"
#include "grid/tests/support/worker_harness.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

constexpr int kLimit = 2;

// A daemon's server in this process, held to kLimit connections, with its log.
struct Daemon {
    const char* name;
    ConnectionEnd dialler;
    std::unique_ptr<WorkerHarness> worker;
    std::unique_ptr<GridRegistryServer> registry;
    QStringList* log = nullptr;
    QStringList registryLog;

    QTcpServer& server() { return worker ? static_cast<QTcpServer&>(worker->server()) : *registry; }
    quint16 port() { return server().serverPort(); }
    qsizetype sessions() { return server().findChildren<QSslSocket*>().size(); }
};

std::unique_ptr<Daemon> startDaemon(bool isWorker) {
    auto daemon = std::make_unique<Daemon>();
    if (isWorker) {
        WorkerOptions options;
        options.maxConnections = kLimit;
        daemon->name = "worker";
        daemon->dialler = ConnectionEnd::StudioLink;
        daemon->worker = std::make_unique<WorkerHarness>(options);
        daemon->log = &daemon->worker->log;
    } else {
        RegistryOptions options;
        options.token = workerToken;
        options.maxConnections = kLimit;
        daemon->name = "registry";
        daemon->dialler = ConnectionEnd::RegistrationClient;
        daemon->registry = std::make_unique<GridRegistryServer>(options);
        Daemon* raw = daemon.get();
        QObject::connect(daemon->registry.get(), &GridRegistryServer::logMessage,
                         [raw](const QString& line) { raw->registryLog.append(line); });
        daemon->registry->listen(QHostAddress::LocalHost, 0);
        daemon->log = &daemon->registryLog;
    }
    return daemon;
}

// A peer of the daemon: one that proves the token, or one that never says a word.
struct Peer {
    std::unique_ptr<QSslSocket> socket = std::make_unique<QSslSocket>();
    std::unique_ptr<DiallingEnd> end;

    Peer(Daemon& daemon, bool proves) {
        if (proves)
            end = std::make_unique<DiallingEnd>(socket.get(), daemon.dialler, workerToken);
        socket->connectToHost(QHostAddress::LocalHost, daemon.port());
    }
    bool authenticated() {
        return waitUntil([this] { return end->authenticated; }, 20000);
    }
    bool connected() {
        return waitUntil([this] { return socket->state() == QAbstractSocket::ConnectedState; },
                         20000);
    }
    bool closed() {
        return waitUntil([this] { return socket->state() == QAbstractSocket::UnconnectedState; },
                         20000);
    }
};

TEST(ConnectionAdmission, AtTheLimitAuthenticatedConnectionsKeepTheirPlacesUntilOneCloses) {
    for (const bool isWorker : {true, false}) {
        const auto daemon = startDaemon(isWorker);
        SCOPED_TRACE(daemon->name);
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < kLimit; ++i) {
            peers.push_back(std::make_unique<Peer>(*daemon, true));
            ASSERT_TRUE(peers.back()->authenticated()) << peers.back()->end->failure.toStdString();
        }
        // The newcomer's connection completes in the system's queue, but the server takes it
        // only once a place is free.
        Peer waiting(*daemon, true);
        ASSERT_TRUE(waiting.connected());
        waitUntil([] { return false; }, 500);
        EXPECT_TRUE(waiting.end->hello.isEmpty());
        EXPECT_EQ(daemon->sessions(), kLimit);
        for (const auto& peer : peers)
            EXPECT_EQ(peer->socket->state(), QAbstractSocket::ConnectedState);
        peers.front()->socket->abort();
        EXPECT_TRUE(waiting.authenticated()) << waiting.end->failure.toStdString();
        EXPECT_EQ(peers.back()->socket->state(), QAbstractSocket::ConnectedState);
    }
}

TEST(ConnectionAdmission, TheOldestConnectionNotAuthenticatedGivesWayToANewcomer) {
    for (const bool isWorker : {true, false}) {
        const auto daemon = startDaemon(isWorker);
        SCOPED_TRACE(daemon->name);
        Peer authenticated(*daemon, true);
        ASSERT_TRUE(authenticated.authenticated());
        std::vector<std::unique_ptr<Peer>> silent;
        QElapsedTimer giving;
        giving.start();
        // Each silent peer takes the place of the one before it, never the authenticated one's.
        for (int i = 0; i < 3; ++i) {
            silent.push_back(std::make_unique<Peer>(*daemon, false));
            ASSERT_TRUE(silent.back()->connected());
            if (i > 0) {
                EXPECT_TRUE(silent[i - 1]->closed()) << i;
            }
        }
        Peer newcomer(*daemon, true);
        EXPECT_TRUE(newcomer.authenticated()) << newcomer.end->failure.toStdString();
        EXPECT_TRUE(silent.back()->closed());
        EXPECT_EQ(authenticated.socket->state(), QAbstractSocket::ConnectedState);
        // Three places given way: a line at once, then at most one a second.
        EXPECT_LE(daemon->log->filter(QStringLiteral("At the limit of 2 connections")).size(),
                  1 + giving.elapsed() / 1000)
            << daemon->log->join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(daemon->log->join(QLatin1Char('\n'))
                        .contains(QLatin1String("At the limit of 2 connections: 1 not "
                                                "authenticated ended to make room, 0 refused")));
    }
}

TEST(ConnectionAdmission, AfterAFailingAcceptTheServerTakesConnectionsAgain) {
    for (const bool isWorker : {true, false}) {
        const auto daemon = startDaemon(isWorker);
        SCOPED_TRACE(daemon->name);
        // What Qt does when an accept fails, as when no descriptor is left: it pauses the server
        // and says so.
        daemon->server().pauseAccepting();
        emit daemon->server().acceptError(QAbstractSocket::SocketResourceError);
        Peer peer(*daemon, true);
        EXPECT_TRUE(peer.authenticated()) << daemon->log->join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(daemon->log->join(QLatin1Char('\n'))
                        .contains(QLatin1String("Cannot accept a connection")));
    }
}

// The connections turned away that the daemon's lines count so far.
int countedInLines(const QStringList& log) {
    static const QRegularExpression line(
        QStringLiteral("At the limit of \\d+ connections: (\\d+) not authenticated ended to make "
                       "room, (\\d+) refused"));
    int counted = 0;
    for (const QString& text : log) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            counted += match.captured(1).toInt() + match.captured(2).toInt();
    }
    return counted;
}

TEST(ConnectionAdmission, EveryConnectionTurnedAwayIsCountedOnceItsSecondIsOver) {
    for (const bool isWorker : {true, false}) {
        const auto daemon = startDaemon(isWorker);
        SCOPED_TRACE(daemon->name);
        // Two silent peers fill the places; two newcomers then make both give way at once, within
        // the second after the first line, and nothing follows them.
        std::vector<std::unique_ptr<Peer>> silent;
        for (int i = 0; i < kLimit; ++i) {
            silent.push_back(std::make_unique<Peer>(*daemon, false));
            ASSERT_TRUE(silent.back()->connected());
        }
        ASSERT_TRUE(waitUntil([&] { return daemon->sessions() == kLimit; }));
        Peer first(*daemon, true);
        Peer second(*daemon, true);
        EXPECT_TRUE(first.authenticated()) << first.end->failure.toStdString();
        EXPECT_TRUE(second.authenticated()) << second.end->failure.toStdString();
        EXPECT_TRUE(waitUntil([&] { return countedInLines(*daemon->log) == kLimit; }, 20000))
            << daemon->log->join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
