#include "core/build_info.h"
#include "core/tests/support/text_printers.h"
#include "grid/registry/registry_messages.h"
#include "grid/registry/registry_options.h"
#include "grid/registry/registry_query.h"
#include "grid/tests/shared/tessaro_process.h"
#include "grid/tests/support/handshake_ends.h"
#include "grid/tests/support/loopback_pair.h"
#include "grid/tests/support/test_certificates.h"
#include "grid/tests/support/unknown_job.h"
#include "grid/wire/backpressure.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/frame.h"
#include "grid/wire/tls_files.h"
#include "grid/worker/worker_options.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace kivo::grid;
using kivo::grid::test::allowingForSanitizers;
using kivo::grid::test::residentKiB;
using kivo::grid::test::unknownJob;
using kivo::grid::test::waitUntil;

namespace {

const QString kToken = QStringLiteral("tessaro-test-token-0123456789");

// One Tessaro process with the test's token; killed when the object goes.
class Tessaro : public test::TessaroProcess {
public:
    explicit Tessaro(const QStringList& arguments, const QString& token = kToken,
                     const test::TessaroLaunch& launch = {})
        : TessaroProcess(QStringLiteral(KIVO_TESSARO), arguments, token, launch) {}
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

    struct Case {
        std::string name;
        QStringList arguments;
        QString token;
        QString message; // after "Tessaro: "; a trailing "*" matches any end
    };
    std::vector<Case> cases = {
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
    // Thread counts above what a worker runs, up to numbers that 64 bits cannot hold.
    for (const QString threads : {"2147483648", "4294967295", "4294967296", "99999999999999999999"})
        cases.push_back(
            {"threads " + threads.toStdString(),
             {"--listen", "127.0.0.1:0", "--threads", threads},
             kToken,
             "--threads " + threads + " is above the largest supported thread count, 2147483647."});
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

TEST_F(TessaroTest, RegistersItsThreadsAsCoresAndItsNameAsTyped) {
    Tessaro registry({"--registry", "--listen", "127.0.0.1:0"});
    const Endpoint registryEndpoint{QStringLiteral("127.0.0.1"), registry.port()};
    ASSERT_NE(registryEndpoint.port, 0) << registry.errors().toStdString();
    const int everyCore = std::max(1, QThread::idealThreadCount());
    const struct {
        QString threads;
        QString name;
        int cores;
    } cases[] = {
        {"3", "name%1x", 3},
        {"2147483647", "%1%2%3", 2147483647},
        {"0", "zero %2 cores)", everyCore},
        {"-1", "minus", everyCore},
        {"abc", "letters", everyCore},
    };
    std::vector<std::unique_ptr<Tessaro>> workers;
    for (const auto& c : cases)
        workers.push_back(std::make_unique<Tessaro>(QStringList{
            "--listen", "127.0.0.1:0", "--cache", folder.filePath(c.name), "--name", c.name,
            "--threads", c.threads, "--register", registryEndpoint.toString()}));
    QList<RegisteredMachine> listed;
    ASSERT_TRUE(waitUntil(
        [&] {
            listed = queryRegistry(registryEndpoint, kToken.toUtf8(), std::nullopt, 5000)
                         .value.value_or(QList<RegisteredMachine>());
            return listed.size() == qsizetype(std::size(cases));
        },
        30000))
        << registry.errors().toStdString();
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.threads.toStdString());
        const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(workers[i]->port());
        const auto machine = std::find_if(listed.cbegin(), listed.cend(),
                                          [&](const auto& m) { return m.endpoint == endpoint; });
        ASSERT_NE(machine, listed.cend());
        EXPECT_EQ(machine->name, c.name);
        EXPECT_EQ(machine->cores, c.cores);
        EXPECT_TRUE(
            registry.errors().contains(QStringLiteral("registry: %1 registered (%2, %3 cores)\n")
                                           .arg(endpoint, c.name, QString::number(c.cores))))
            << registry.errors().toStdString();
    }
}

// A connection to a Tessaro daemon that proves the token as `kind`.
struct Client {
    std::unique_ptr<QSslSocket> socket = std::make_unique<QSslSocket>();
    std::unique_ptr<test::DiallingEnd> end;

    Client(quint16 port, ConnectionEnd kind, const std::optional<QSslConfiguration>& tls = {}) {
        end = std::make_unique<test::DiallingEnd>(socket.get(), kind, kToken.toUtf8());
        if (tls) {
            socket->setSslConfiguration(*tls);
            socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        } else {
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
    }
};

// `count` connections that have proven the token as `kind`, opened a few dozen side by side at a
// time: more at once would overflow the daemon's queue of connections not yet accepted.
std::vector<std::unique_ptr<Client>> clients(quint16 port, ConnectionEnd kind, int count,
                                             const std::optional<QSslConfiguration>& tls = {}) {
    constexpr int kSideBySide = 25;
    std::vector<std::unique_ptr<Client>> opened;
    while (int(opened.size()) < count) {
        const std::size_t first = opened.size();
        for (int i = 0; i < kSideBySide && int(opened.size()) < count; ++i)
            opened.push_back(std::make_unique<Client>(port, kind, tls));
        const bool authenticated = waitUntil(
            [&] {
                return std::all_of(opened.cbegin() + qsizetype(first), opened.cend(),
                                   [](const auto& client) { return client->end->authenticated; });
            },
            20000);
        EXPECT_TRUE(authenticated) << opened.back()->end->failure.toStdString();
        if (!authenticated)
            break;
    }
    return opened;
}

// Machines with long names registered with a registry, each over a connection of its own, so
// that every answer to "list" is long.
class RegisteredMachines {
public:
    RegisteredMachines(quint16 port, int count, const std::optional<QSslConfiguration>& tls = {})
        : m_connections(clients(port, ConnectionEnd::RegistrationClient, count, tls)) {
        registerAll();
    }

    int count() const { return int(m_connections.size()); }

    // A registry lists a machine for 30 s after its last registration: registers them all again
    // whenever a few seconds have passed, so that a long test keeps them listed.
    void keepListed() {
        if (m_since.hasExpired(5000))
            registerAll();
    }

private:
    void registerAll() {
        for (int i = 0; i < count(); ++i)
            m_connections[i]->socket->write(encodeFrame(registerMessage(
                {QString(200, 'n'), QStringLiteral("10.0.%1.%2:7451").arg(i / 256).arg(i % 256), 8,
                 "0.1", 0})));
        m_since.start();
    }

    std::vector<std::unique_ptr<Client>> m_connections;
    QElapsedTimer m_since;
};

// A daemon started with `arguments`, `registrations` machines registered with it, and `count`
// peers of `kind` that have proven the token and from then on never read: what the daemon
// answers them stays on its side. Its resident memory is taken once all are connected; `port`
// and `before` are 0 when the daemon did not start.
struct UnreadPeers {
    Tessaro daemon;
    quint16 port = daemon.port();
    RegisteredMachines registered;
    std::vector<std::unique_ptr<Client>> peers;
    qint64 pid = daemon.process.processId();
    qint64 before = 0; // KiB

    UnreadPeers(const QStringList& arguments, int registrations, ConnectionEnd kind, int count,
                const std::optional<QSslConfiguration>& tls = {})
        : daemon(arguments), registered(port, port != 0 ? registrations : 0, tls),
          peers(clients(port, kind, port != 0 ? count : 0, tls)) {
        for (const auto& peer : peers) {
            QObject::disconnect(peer->socket.get(), nullptr, peer->end.get(), nullptr);
            peer->socket->setReadBufferSize(1);
        }
        if (port == 0)
            return;
        // What the connections left behind settles before the memory is taken.
        waitUntil([] { return false; }, 500);
        before = residentKiB(pid);
    }
};

TEST_F(TessaroTest, APeerThatAsksWithoutEverReadingCannotGrowTheDaemonsMemory) {
    const struct {
        const char* name;
        QStringList arguments;
        ConnectionEnd kind;
        QCborMap request;
        QLatin1String answer;
        int registrations; // machines registered first, so each answer is a long list
    } cases[] = {
        // Enough that one read's worth of requests, all answered at once, would be hundreds of MB.
        {"registry asked for its list",
         {"--registry", "--listen", "127.0.0.1:0"},
         ConnectionEnd::RegistryQuery,
         listMessage(),
         QLatin1String("machines"),
         1000},
        {"worker sent jobs",
         {"--listen", "127.0.0.1:0", "--cache", cache()},
         ConnectionEnd::StudioLink,
         unknownJob(1000),
         QLatin1String("missing"),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnreadPeers attack(c.arguments, c.registrations, c.kind, 1);
        ASSERT_GT(attack.before, 0) << attack.daemon.errors().toStdString();
        const qint64 growthLimitKiB = allowingForSanitizers(64 * 1024, attack.pid);
        Client& client = *attack.peers.front();
        const QByteArray request = encodeFrame(c.request);
        qint64 peak = attack.before;
        qint64 sent = 0;
        // Asks for as long as the daemon reads, for a few seconds, and stops at once when the
        // memory runs away.
        waitUntil(
            [&] {
                while (client.socket->bytesToWrite() < 1048576) {
                    client.socket->write(request);
                    ++sent;
                }
                peak = std::max(peak, residentKiB(attack.pid));
                return peak - attack.before > 3 * growthLimitKiB;
            },
            4000);
        std::printf("[ %s ] resident memory %lld KiB before, peak %lld KiB after %lld requests; "
                    "growth limit %lld KiB\n",
                    c.name, static_cast<long long>(attack.before), static_cast<long long>(peak),
                    static_cast<long long>(sent), static_cast<long long>(growthLimitKiB));
        EXPECT_LT(peak - attack.before, growthLimitKiB);
        EXPECT_EQ(client.socket->state(), QAbstractSocket::ConnectedState);

        // Once the client reads, the daemon answers again: more than its output held, or every
        // request when a slow daemon took fewer than that while the client wrote. A sanitizer
        // build on a loaded machine makes only a few long lists a second.
        FrameReader reader;
        reader.maxFrame = workerLinkFrameLimit;
        qint64 answers = 0;
        QObject::connect(client.socket.get(), &QSslSocket::readyRead, [&] {
            if (const auto messages = reader.read(*client.socket))
                answers +=
                    std::count_if(messages->cbegin(), messages->cend(),
                                  [&](const QCborMap& m) { return messageType(m) == c.answer; });
        });
        client.socket->setReadBufferSize(0);
        const qint64 expected = std::min<qint64>(sent, 101);
        EXPECT_TRUE(waitUntil([&] { return answers >= expected; }, 120000))
            << answers << " of " << expected << " answers";
        client.socket->abort();
    }
}

// A frame far larger than its type allows is refused on its first bytes: the daemon answers at
// once, without waiting for the rest or holding it.
TEST_F(TessaroTest, AFrameLargerThanItsTypeAllowsIsRefusedOnItsFirstBytes) {
    const struct {
        const char* name;
        QStringList arguments;
        ConnectionEnd kind;
        QCborMap message;
        quint32 declared; // the payload's length in the frame's header
    } cases[] = {
        {"a heartbeat of 256 MiB to a worker",
         {"--listen", "127.0.0.1:0", "--cache", cache()},
         ConnectionEnd::StudioLink,
         messageOfType(QLatin1String("heartbeat")),
         256u << 20},
        {"a registration of 1 MiB to a registry",
         {"--registry", "--listen", "127.0.0.1:0"},
         ConnectionEnd::RegistrationClient,
         registerMessage({QStringLiteral("w"), QStringLiteral("10.0.0.1:7451"), 8, "0.1", 0}),
         1u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tessaro daemon(c.arguments);
        const quint16 port = daemon.port();
        ASSERT_NE(port, 0) << daemon.errors().toStdString();
        Client client(port, c.kind);
        QByteArray start = encodeFrame(c.message);
        qToBigEndian(c.declared, start.data());
        client.socket->write(start);
        const QString refusal =
            QStringLiteral("Frame of %1 bytes exceeds the 65536-byte limit.").arg(c.declared);
        EXPECT_TRUE(waitUntil([&] { return client.end->failure == refusal; }, 10000))
            << client.end->failure.toStdString();
        EXPECT_TRUE(waitUntil(
            [&] { return client.socket->state() == QAbstractSocket::UnconnectedState; }, 10000));
    }
}

// All but the last byte of a frame of `payloadBytes`, of a type that may be that large, so a
// daemon keeps taking it in rather than refusing it on its first bytes.
QByteArray mostOfALargeFrame(qint64 payloadBytes) {
    const auto blobOf = [](qint64 bytes) {
        return encodeFrame(QCborMap{{QStringLiteral("type"), QStringLiteral("blob")},
                                    {QStringLiteral("data"), QByteArray(bytes, 'x')}});
    };
    // The byte string's own header has the same length for both sizes, so the second is exact.
    const qint64 guess = payloadBytes - 64;
    const QByteArray frame = blobOf(guess + payloadBytes - (blobOf(guess).size() - 4));
    return frame.first(frame.size() - 1);
}

TEST_F(TessaroTest, ManyPeersWithinTheirOwnBoundsCannotTogetherExhaustTheDaemon) {
    // Each connection holds most of the largest frame a registry takes, and never sends the rest.
    const QByteArray job = encodeFrame(unknownJob(100000));
    const struct {
        const char* name;
        QStringList arguments;
        int registrations; // machines registered first, so each answer is a long list
        ConnectionEnd kind;
        int connections;
        QByteArray request;
        bool repeat; // sent again whenever the previous one has left
        // The most peers the daemon keeps once it has taken what each sends: those beside the
        // largest each come to hold at least `held` bytes, and together no more than the budget.
        qint64 budget;
        qint64 held;
        // KiB: the daemon's budget, its largest holder and the message it is handling, with room
        // to spare.
        qint64 growthLimit;
        bool tls = false; // the daemon serves TLS, and every peer speaks it
    } cases[] = {
        {"registry queries over TLS that never read",
         {"--registry", "--listen", "127.0.0.1:0", "--cert", certificates->serverCert(), "--key",
          certificates->serverKey()},
         1000,
         ConnectionEnd::RegistryQuery,
         200,
         encodeFrame(listMessage()),
         true,
         registryMemoryBudget,
         sessionOutputBound,
         256 * 1024,
         true},
        {"registry queries that never read",
         {"--registry", "--listen", "127.0.0.1:0"},
         1000,
         ConnectionEnd::RegistryQuery,
         500,
         encodeFrame(listMessage()),
         true,
         registryMemoryBudget,
         sessionOutputBound,
         256 * 1024},
        {"registry connections holding most of a frame",
         {"--registry", "--listen", "127.0.0.1:0"},
         0,
         ConnectionEnd::RegistrationClient,
         1000,
         mostOfALargeFrame(registrySessionFrameLimit),
         false,
         registryMemoryBudget,
         registrySessionFrameLimit,
         256 * 1024},
        {"worker sent jobs it answers with long missing lists, never read",
         {"--listen", "127.0.0.1:0", "--cache", cache()},
         0,
         ConnectionEnd::StudioLink,
         40,
         job,
         true,
         workerMemoryBudget,
         // A job kept is at least three times its frame: its paths and hashes decoded to UTF-16.
         3 * job.size(),
         512 * 1024},
    };
    // A sanitizer build on a loaded machine takes minutes over each case: each waits for its peers
    // to be dropped for as long as the test's time-out allows, its share of what is left once a
    // minute is kept for each case's query and for letting its peers go.
    QElapsedTimer testClock;
    testClock.start();
    qint64 casesLeft = std::size(cases);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 settleMs = (test::testTimeoutMs() - testClock.elapsed()) / casesLeft - 60000;
        --casesLeft;
        std::optional<QSslConfiguration> tls;
        if (c.tls) {
            const auto trusting = loadTls({{}, {}, certificates->caCert(), false}, false);
            ASSERT_TRUE(trusting.ok()) << trusting.error.toStdString();
            tls = *trusting;
        }
        UnreadPeers attack(c.arguments, c.registrations, c.kind, c.connections, tls);
        ASSERT_GT(attack.before, 0) << attack.daemon.errors().toStdString();
        const qint64 growthLimit = allowingForSanitizers(c.growthLimit, attack.pid);
        const qint64 toDrop = c.connections - (c.budget / c.held + 1);
        const auto dropped = [&] {
            return attack.daemon.errors().count(QLatin1String("Dropping the connection: "));
        };
        for (const auto& peer : attack.peers)
            peer->socket->write(c.request);
        // Sends for as long as the daemon reads, until it has dropped the peers its budget
        // cannot keep, and stops at once when the memory runs away.
        const bool settled = waitUntil(
            [&] {
                for (const auto& peer : attack.peers)
                    if (c.repeat && peer->socket->state() == QAbstractSocket::ConnectedState &&
                        peer->socket->bytesToWrite() == 0)
                        peer->socket->write(c.request);
                attack.registered.keepListed();
                return residentKiB(attack.pid) - attack.before > 2 * growthLimit ||
                       dropped() >= toDrop;
            },
            int(std::max<qint64>(settleMs, 1000)));
        const qint64 peak = residentKiB(attack.pid, "VmHWM");
        std::printf("[ %s ] resident memory %lld KiB before, peak %lld KiB, %lld peers dropped\n",
                    c.name, static_cast<long long>(attack.before), static_cast<long long>(peak),
                    static_cast<long long>(dropped()));
        EXPECT_LT(peak - attack.before, growthLimit);
        EXPECT_TRUE(settled && dropped() >= toDrop)
            << "dropped " << dropped() << " of " << c.connections << " peers, expected at least "
            << toDrop << "\n"
            << attack.daemon.errors().right(2000).toStdString();
        // Once the peers are gone, a peer that reads gets its answer.
        for (const auto& peer : attack.peers)
            peer->socket->abort();
        // A sanitizer build on a loaded machine takes seconds to let go of many TLS peers first.
        if (c.registrations > 0) {
            attack.registered.keepListed();
            const auto machines = queryRegistry({QStringLiteral("127.0.0.1"), attack.port},
                                                kToken.toUtf8(), tls, 60000);
            ASSERT_TRUE(machines.ok()) << machines.error.toStdString();
            EXPECT_EQ(machines->size(), c.registrations);
        }
    }
}

#if defined(KIVO_LARGE_ALLOCATION_FAILURE) && !defined(KIVO_SANITIZE)
TEST_F(TessaroTest, ARegistryWhoseAnswerFindsNoMemoryFailsOnlyThatQuery) {
    // 500 machines with long names, so that every answer to "list" is above 64 KiB, on a registry
    // where every allocation of 64 KiB or more fails.
    constexpr int kMachines = 500;
    Tessaro registry({"--registry", "--listen", "127.0.0.1:0"}, kToken,
                     {{QStringLiteral("LD_PRELOAD=" KIVO_LARGE_ALLOCATION_FAILURE),
                       QStringLiteral("KIVO_FAIL_ALLOCATIONS_FROM=65536")},
                      0,
                      0});
    const quint16 port = registry.port();
    ASSERT_NE(port, 0) << registry.errors().toStdString();
    const auto registered = [&] { return registry.errors().count(QLatin1String(" registered (")); };
    RegisteredMachines machines(port, kMachines);
    ASSERT_TRUE(waitUntil([&] { return registered() == kMachines; }, 60000))
        << registry.errors().right(2000).toStdString();
    const auto query =
        queryRegistry({QStringLiteral("127.0.0.1"), port}, kToken.toUtf8(), std::nullopt, 20000);
    EXPECT_EQ(query.error, QStringLiteral("Grid registry 127.0.0.1:%1: The registry ran out of "
                                          "memory for this connection.")
                               .arg(port));
    // The registry lives and takes registrations.
    EXPECT_EQ(registry.process.state(), QProcess::Running) << registry.errors().toStdString();
    RegisteredMachines another(port, 1);
    EXPECT_TRUE(waitUntil([&] { return registered() == kMachines + 1; }, 20000))
        << registry.errors().right(2000).toStdString();
}
#endif

// The processor time a process has used so far, user and system, in milliseconds; -1 when it
// cannot be read.
qint64 processorMs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // After the program's name in parentheses: the state, then utime and stime as the 12th and
    // 13th fields, in clock ticks.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// The soft and hard limits of open descriptors of a process, as /proc shows them.
QString openFileLimits(qint64 pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files"))
            return QString::fromLatin1(line.mid(14).simplified());
    }
    return {};
}

TEST_F(TessaroTest, RaisesItsDescriptorLimitAndKeepsItsConnectionsBelowIt) {
    const struct {
        const char* name;
        QStringList arguments;
        quint64 soft;
        quint64 hard;
        QString limits;  // as /proc shows them once the daemon runs
        QString keeping; // the start-up line; empty: the daemon keeps its usual limit
    } cases[] = {
        {"registry with room to raise",
         {"--registry", "--listen", "127.0.0.1:0"},
         64,
         2048,
         QStringLiteral("2048 2048 files"),
         QStringLiteral("Tessaro: keeping at most 1984 connections, as the process may open 2048 "
                        "descriptors.\n")},
        {"worker with room to raise",
         {"--listen", "127.0.0.1:0", "--cache", cache()},
         64,
         2048,
         QStringLiteral("2048 2048 files"),
         {}},
        {"registry held to 1024",
         {"--registry", "--listen", "127.0.0.1:0"},
         1024,
         1024,
         QStringLiteral("1024 1024 files"),
         QStringLiteral("Tessaro: keeping at most 960 connections, as the process may open 1024 "
                        "descriptors.\n")},
        {"worker held to 128",
         {"--listen", "127.0.0.1:0", "--cache", cache()},
         128,
         128,
         QStringLiteral("128 128 files"),
         QStringLiteral("Tessaro: keeping at most 64 connections, as the process may open 128 "
                        "descriptors.\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tessaro daemon(c.arguments, kToken, {{}, c.soft, c.hard});
        ASSERT_NE(daemon.port(), 0) << daemon.errors().toStdString();
        EXPECT_EQ(openFileLimits(daemon.process.processId()), c.limits);
        if (c.keeping.isEmpty())
            EXPECT_FALSE(daemon.errors().contains(QLatin1String("keeping at most")));
        else
            EXPECT_TRUE(daemon.errors().startsWith(c.keeping)) << daemon.errors().toStdString();
    }
}

TEST_F(TessaroTest, ARegistryAtItsDescriptorLimitWaitsIdleAndTakesRegistrationsOnceAPlaceIsFree) {
    // 80 descriptors: 16 connections. As many peers again as it keeps wait in the system's queue
    // while the daemon sleeps.
    constexpr int kLimit = 16;
    Tessaro registry({"--registry", "--listen", "127.0.0.1:0"}, kToken, {{}, 80});
    const quint16 port = registry.port();
    ASSERT_NE(port, 0) << registry.errors().toStdString();
    ASSERT_TRUE(
        registry.errors().contains(QStringLiteral("keeping at most %1 connections").arg(kLimit)));
    std::vector<std::unique_ptr<Client>> held =
        clients(port, ConnectionEnd::RegistrationClient, kLimit);
    ASSERT_EQ(int(held.size()), kLimit);
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < kLimit; ++i)
        waiting.push_back(std::make_unique<Client>(port, ConnectionEnd::RegistrationClient));
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(waiting.cbegin(), waiting.cend(), [](const auto& client) {
                return client->socket->state() == QAbstractSocket::ConnectedState;
            });
        },
        20000));
    const qint64 pid = registry.process.processId();
    const qint64 before = processorMs(pid);
    QElapsedTimer window;
    window.start();
    waitUntil([] { return false; }, 3000);
    const qint64 used = processorMs(pid) - before;
    std::printf("[ at its limit ] %lld ms of processor time in %lld ms\n",
                static_cast<long long>(used), static_cast<long long>(window.elapsed()));
    // An idle daemon uses next to none; one retrying a failing accept takes a whole core.
    EXPECT_LT(used, window.elapsed() / 4);
    for (const auto& client : waiting)
        EXPECT_TRUE(client->end->hello.isEmpty());

    // Places free up: the waiting peers get in, and a registration is taken.
    for (const auto& client : held)
        client->socket->abort();
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::all_of(waiting.cbegin(), waiting.cend(),
                               [](const auto& client) { return client->end->authenticated; });
        },
        30000))
        << registry.errors().right(3000).toStdString();
    waiting.front()->socket->write(encodeFrame(
        registerMessage({QStringLiteral("w"), QStringLiteral("10.0.0.1:7451"), 8, "0.1", 0})));
    EXPECT_TRUE(waitUntil(
        [&] {
            return registry.errors().contains(QLatin1String("registry: 10.0.0.1:7451 registered"));
        },
        20000))
        << registry.errors().toStdString();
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
