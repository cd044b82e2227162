/*
 * Tests the mutual proof of a shared token in layers: the MAC, nonce, comparison and message
 * functions alone, then proofs made for one kind of connection and offered to another, then whole
 * handshakes over loopback sockets, plain and TLS. The answering end opens with a "hello" holding
 * its nonce, the dialling end replies with an "auth" holding its own nonce and a MAC, and a
 * "welcome" carries the answering end's MAC back. The socket tests set onAdopted before they run
 * the event loop through waitUntil, because the answering end is created only when the server
 * hands over its socket.
 */
#include "grid/wire/handshake.h"

#include "core/tests/support/text_printers.h"
#include "grid/tests/support/cbor_keys.h"
#include "grid/tests/support/handshake_ends.h"
#include "grid/tests/support/loopback_pair.h"
#include "grid/tests/support/test_certificates.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/frame.h"
#include "grid/wire/tls_files.h"

#include <gtest/gtest.h>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

const QByteArray token = QByteArrayLiteral("0123456789abcdef-grid-test");
// Refusals are compared with this whole text, so a message that told which check had failed would
// break the tests.
const QString authFailed =
    QStringLiteral("Authentication failed: the KIVO_GRID_TOKEN values do not match.");

// Gives 32 consecutive byte values: bytesFrom(0) holds 0 to 31 and bytesFrom(32) holds 32 to 63.
// The two share no byte, so swapping the nonces in a MAC changes its input.
QByteArray bytesFrom(int start) {
    QByteArray bytes(32, '\0');
    for (int i = 0; i < 32; ++i)
        bytes[i] = static_cast<char>(start + i);
    return bytes;
}

// The three kinds of connection: a dialling end and the answering end it expects.
struct ConnectionKind {
    // Becomes part of the GoogleTest test names, so it may hold only letters, digits and
    // underscores.
    const char* name;
    ConnectionEnd dialling;
    ConnectionEnd answering;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ConnectionKind& kind, std::ostream* out) {
    *out << kind.name;
}

// The last two kinds share RegistrySession as their answering end. Only the dialling end differs
// in all three, which is why the tests below compare kinds by `dialling`.
const ConnectionKind connectionKinds[] = {
    {"studio_link_to_worker", ConnectionEnd::StudioLink, ConnectionEnd::WorkerSession},
    {"worker_registration", ConnectionEnd::RegistrationClient, ConnectionEnd::RegistrySession},
    {"studio_registry_query", ConnectionEnd::RegistryQuery, ConnectionEnd::RegistrySession},
};

// The digests are constants rather than results of a second call: if the label, the separators or
// the order of the nonces changed, both ends of this program would still agree with each other,
// but no longer with these values.
TEST(AuthMac, MatchesAnIndependentlyComputedVector) {
    // HMAC-SHA256 keyed "0123456789abcdef" over "KivoGridAuth2" + role + "|" + A + "|" + B.
    EXPECT_EQ(authMac("0123456789abcdef", "controller", bytesFrom(0), bytesFrom(32)).toHex(),
              QByteArray("ada2251a5f4c7db2d17aaeea2c37314c0a279b0af7262f2637b038b52c330e40"));
    // The nonces and the token are the same as above, so the role text alone accounts for the
    // different digest.
    EXPECT_EQ(authMac("0123456789abcdef", "worker:controller", bytesFrom(0), bytesFrom(32)).toHex(),
              QByteArray("4703c07aaa68a71b7c667b6abe50e2b910b342c244427db6b83a5c8715f9f712"));
}

// Two independent 256-bit draws coincide with a chance of 1 in 2^256, so the inequality does not
// make the test unstable.
TEST(RandomNonce, IsFreshAndThirtyTwoBytes) {
    const QByteArray first = randomNonce();
    EXPECT_EQ(first.size(), 32);
    EXPECT_NE(first, randomNonce());
}

// The unequal rows differ in the last byte, in the first byte or in length, so a comparison that
// skipped an end or accepted a prefix would fail. Only the result is checked; no time is measured.
TEST(ConstantTimeEquals, ComparesWholeArrays) {
    const struct {
        QByteArray a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"xbc", "abc", false},
        {"abc", "ab", false},
        {"", "a", false},
        {QByteArray(32, '\0'), QByteArray(32, '\0'), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal)
            << c.a.toStdString() << " vs " << c.b.toStdString();
}

// A registry is given an empty worker name and 0 cores here, yet both keys must still be present.
// QCborMap keeps the order of insertion, so the list also fixes the order in which the message is
// written.
TEST(HelloMessage, NamesTheKindOfAnsweringEndInItsKeyOrder) {
    const QCborMap hello = helloMessage(ConnectionEnd::RegistrySession, QString(), 0, bytesFrom(0));
    EXPECT_EQ(keysOf(hello), (QStringList{"type", "protocol", "role", "worker", "cores", "nonce"}));
    EXPECT_EQ(hello.value(QLatin1String("role")).toString(), QStringLiteral("registry"));
    EXPECT_EQ(hello.value(QLatin1String("protocol")).toInteger(), 2);
    EXPECT_EQ(helloMessage(ConnectionEnd::WorkerSession, "w1", 8, bytesFrom(0))
                  .value(QLatin1String("role"))
                  .toString(),
              QStringLiteral("worker"));
}

// Each refusal departs from a valid message in one respect, and the valid message itself must be
// accepted first. A row therefore fails because of its own flaw and not because of a mistake in
// the common setup.
TEST(AcceptAuth, RefusesEveryFlawWithOneText) {
    const QByteArray answeringNonce = randomNonce();
    const QCborMap good =
        authMessage(token, ConnectionEnd::StudioLink, answeringNonce, bytesFrom(0));
    // The message is built around the odd-sized nonce, rather than having its nonce replaced
    // afterwards, so that the length is the flaw under test and not a MAC made over some other
    // nonce.
    const auto withNonce = [&](const QByteArray& nonce) {
        QCborMap auth = authMessage(token, ConnectionEnd::StudioLink, answeringNonce, nonce);
        return auth;
    };
    QCborMap wrongType = good;
    wrongType.insert(QLatin1String("type"), QLatin1String("welcome"));
    QCborMap macAsText = good;
    // The digest is the right one but written as 64 hexadecimal characters of text. A CBOR byte
    // string is required, and text must not be converted.
    macAsText.insert(QLatin1String("mac"),
                     QString::fromLatin1(good.value(QLatin1String("mac")).toByteArray().toHex()));
    QCborMap noMac = good;
    noMac.remove(QLatin1String("mac"));
    const struct {
        const char* name;
        QCborMap message;
    } refusals[] = {
        {"nonce of 31 bytes", withNonce(bytesFrom(0).left(31))},
        {"nonce of 33 bytes", withNonce(bytesFrom(0) + 'x')},
        {"type not auth", wrongType},
        {"mac as text", macAsText},
        {"no mac", noMac},
        {"other token", authMessage("another-token-of-the-grid", ConnectionEnd::StudioLink,
                                    answeringNonce, bytesFrom(0))},
        {"the welcome's role",
         [&] {
             QCborMap auth = good;
             // Token and nonces are right and only the role text is wrong, so this row passes only
             // if the role is part of what the answering end checks.
             auth.insert(QLatin1String("mac"),
                         authMac(token, "worker", answeringNonce, bytesFrom(0)));
             return auth;
         }()},
    };
    // The baseline: without it, an acceptAuth that refused everything would pass the whole table.
    ASSERT_TRUE(acceptAuth(token, ConnectionEnd::WorkerSession, answeringNonce, good).ok());
    for (const auto& refusal : refusals) {
        const auto accepted =
            acceptAuth(token, ConnectionEnd::WorkerSession, answeringNonce, refusal.message);
        EXPECT_FALSE(accepted.ok()) << refusal.name;
        EXPECT_EQ(accepted.error, authFailed) << refusal.name;
    }
}

// The proof uses the right token and both nonces of this connection, but the role of a dialling
// end. If roles were not told apart, a peer without the token could return the dialling end's own
// proof to it and pass as the answering end.
TEST(VerifyWelcome, RefusesADiallingSidesProof) {
    const QByteArray answeringNonce = randomNonce();
    const QByteArray ownNonce = randomNonce();
    QCborMap welcome = messageOfType(QLatin1String("welcome"));
    welcome.insert(QLatin1String("mac"), authMac(token, "controller", ownNonce, answeringNonce));
    EXPECT_FALSE(
        verifyWelcome(token, ConnectionEnd::StudioLink, answeringNonce, ownNonce, welcome));
}

// A proof made on a connection of one kind, relayed live (the other connection's nonces passed
// through) or recorded and replayed later, must authenticate no connection of another kind.
struct RelayCase {
    ConnectionKind source;
    ConnectionKind target;
};

void PrintTo(const RelayCase& relay, std::ostream* out) {
    *out << relay.source.name << " to " << relay.target.name;
}

// Three kinds give nine ordered pairs. The three pairs of a kind with itself are the control:
// there the proof must work, which shows that the refusals in the other six come from the
// difference in kind.
std::vector<RelayCase> relayCases() {
    std::vector<RelayCase> cases;
    for (const ConnectionKind& source : connectionKinds)
        for (const ConnectionKind& target : connectionKinds)
            cases.push_back({source, target});
    return cases;
}

// Parameter names must be unique within a suite and hold only letters, digits and underscores. A
// pair reads, for example, "worker_registration_to_studio_registry_query".
std::string relayName(const testing::TestParamInfo<RelayCase>& info) {
    return std::string(info.param.source.name) + "_to_" + info.param.target.name;
}

class ProofRelay : public testing::TestWithParam<RelayCase> {};

TEST_P(ProofRelay, ADiallingProofOpensOnlyItsOwnKind) {
    const auto [source, target] = GetParam();
    // Comparing the answering ends would be wrong here: registration and registry query share one,
    // and would count as the same kind.
    const bool sameKind = source.dialling == target.dialling;
    // The target's answering end draws its nonce; the attacker hands it, as its own hello, to a
    // dialling end of the source kind and forwards that end's "auth".
    const QByteArray targetNonce = randomNonce();
    const QCborMap relayed = authMessage(token, source.dialling, targetNonce, randomNonce());
    const auto accepted = acceptAuth(token, target.answering, targetNonce, relayed);
    // Acceptance alone does not settle it. A registry session takes both registration clients and
    // registry queries, so a registration proof offered on a query connection is accepted but
    // reported as RegistrationClient. The caller has to look at `dialling` to know whom it is
    // talking to.
    const bool authenticatedAsTarget = accepted.ok() && accepted->dialling == target.dialling;
    EXPECT_EQ(authenticatedAsTarget, sameKind);

    // Recorded on an earlier connection: the target's fresh nonce defeats it, whatever the kind.
    const QCborMap recorded = authMessage(token, source.dialling, randomNonce(), randomNonce());
    EXPECT_EQ(acceptAuth(token, target.answering, randomNonce(), recorded).error, authFailed);
}

TEST_P(ProofRelay, AnAnsweringProofConvincesOnlyItsOwnKind) {
    const auto [source, target] = GetParam();
    const bool sameKind = source.dialling == target.dialling;
    // The target's dialling end answered the attacker's hello with its own nonce; the attacker
    // gets an answering end of the source kind to prove itself over the same two nonces.
    const QByteArray helloNonce = randomNonce();
    const QByteArray targetNonce = randomNonce();
    // The "auth" is made with targetNonce as the dialling end's nonce, so the resulting welcome
    // covers exactly the two nonces that the target's dialling end will check. Only the kind of
    // connection is left to tell the proofs apart.
    const auto welcome = acceptAuth(token, source.answering, helloNonce,
                                    authMessage(token, source.dialling, helloNonce, targetNonce));
    ASSERT_TRUE(welcome.ok());
    // This must fail even between the two registry kinds, whose answering end is the same. The
    // welcome's MAC therefore has to depend on the dialling end as well as on the answering one.
    EXPECT_EQ(verifyWelcome(token, target.dialling, helloNonce, targetNonce, welcome->welcome),
              sameKind);

    // A welcome recorded on an earlier connection of any kind.
    const QByteArray oldNonce = randomNonce();
    // Both nonces of this older exchange differ from those checked below, so the welcome must fail
    // even when source and target are the same kind.
    const auto old = acceptAuth(token, source.answering, oldNonce,
                                authMessage(token, source.dialling, oldNonce, randomNonce()));
    ASSERT_TRUE(old.ok());
    EXPECT_FALSE(verifyWelcome(token, target.dialling, helloNonce, targetNonce, old->welcome));
}

INSTANTIATE_TEST_SUITE_P(EveryPairOfKinds, ProofRelay, testing::ValuesIn(relayCases()), relayName);

// Over real loopback sockets.

class HandshakeOverSockets : public testing::TestWithParam<ConnectionKind> {};

// Runs one complete handshake for each kind, then sends a frame that the handshake limit would
// have refused.
TEST_P(HandshakeOverSockets, BothEndsAuthenticateAndTheLimitRises) {
    const ConnectionKind kind = GetParam();
    LoopbackPair pair = LoopbackPair::open();
    // Locals are destroyed in reverse order, so both ends go before the pair, whose dialling
    // socket was passed to DiallingEnd as a raw pointer.
    std::unique_ptr<AnsweringEnd> answering;
    pair.server->onAdopted = [&](QSslSocket* socket) {
        answering = std::make_unique<AnsweringEnd>(socket, kind.answering, token, false);
    };
    DiallingEnd dialling(pair.dialling.get(), kind.dialling, token);
    // Waiting for failure as well as success ends the wait as soon as the handshake is refused,
    // and the next assertion can then print the reason.
    ASSERT_TRUE(waitUntil([&] { return dialling.authenticated || !dialling.failure.isEmpty(); }))
        << "no handshake";
    ASSERT_TRUE(dialling.authenticated) << dialling.failure.toStdString();
    // No second wait is needed: the dialling end authenticates on the welcome, which the answering
    // end sends only after accepting the "auth".
    ASSERT_TRUE(answering && answering->authenticated);
    EXPECT_EQ(answering->dialler, kind.dialling);

    // Once authenticated, a frame above the handshake's 64 KiB passes.
    QCborMap large = messageOfType(QLatin1String("blob"));
    // 200,000 bytes of data are about three times the 65,536 allowed before. The frame arrives
    // only if the answering end has raised the limit of its own reader.
    large.insert(QLatin1String("data"), QByteArray(200000, 'b'));
    pair.dialling->write(encodeFrame(large));
    ASSERT_TRUE(waitUntil([&] { return !answering->received.isEmpty(); }));
    EXPECT_EQ(answering->received.first().value(QLatin1String("data")).toByteArray().size(),
              200000);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, HandshakeOverSockets, testing::ValuesIn(connectionKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// An attacker on the address a dialling end of the source kind dials passes every message on
// to an answering end of the target kind and back, rewriting the "hello" to claim the role the
// victim expects (a "hello" carries no proof).
class HandshakeRelay : public testing::TestWithParam<RelayCase> {};

// Puts a relay between two connections: the victim dials one server, whose socket is joined
// through `onward` to a second server with the target's answering end. Pairs of the same kind run
// too, and there the handshake is expected to succeed, since the relay then merely forwards it.
TEST_P(HandshakeRelay, ALiveRelayToAnotherKindAuthenticatesNeitherEnd) {
    const auto [source, target] = GetParam();
    AdoptingServer targetServer;
    ASSERT_TRUE(targetServer.listen(QHostAddress::LocalHost, 0));
    std::unique_ptr<AnsweringEnd> answering;
    targetServer.onAdopted = [&](QSslSocket* socket) {
        answering = std::make_unique<AnsweringEnd>(socket, target.answering, token, false);
    };
    LoopbackPair victim = LoopbackPair::open();
    // With the expected role in the "hello", the victim has no reason to stop at that message, and
    // the outcome rests on the proofs.
    const QString claimedRole = helloRole(expectedAnswerer(source.dialling));
    QTcpSocket onward;
    // Each direction has a reader of its own, because a frame can arrive in pieces and the pieces
    // of two streams must not be mixed.
    FrameReader fromTarget;
    FrameReader fromVictimReader;
    victim.server->onAdopted = [&](QSslSocket* fromVictim) {
        // `fromVictim` is captured by value because it is a parameter of the outer lambda, which
        // has returned by the time this one runs. The other captures are locals of the test and
        // may be taken by reference.
        QObject::connect(fromVictim, &QTcpSocket::readyRead, &onward, [&, fromVictim] {
            const auto messages = fromVictimReader.read(*fromVictim);
            // A failed read leaves no value and so forwards nothing.
            for (const QCborMap& message : messages.value.value_or(QList<QCborMap>()))
                onward.write(encodeFrame(message));
        });
        QObject::connect(&onward, &QTcpSocket::readyRead, fromVictim, [&, fromVictim] {
            const auto messages = fromTarget.read(onward);
            for (QCborMap message : messages.value.value_or(QList<QCborMap>())) {
                if (messageType(message) == QLatin1String("hello"))
                    message.insert(QLatin1String("role"), claimedRole);
                fromVictim->write(encodeFrame(message));
            }
        });
        // Connecting comes last, after both handlers are in place, so that the target's "hello"
        // cannot arrive before there is something to forward it.
        onward.connectToHost(QHostAddress::LocalHost, targetServer.serverPort());
    };
    DiallingEnd dialling(victim.dialling.get(), source.dialling, token);
    // Three outcomes end the wait. The answering end's failure is among them because it can refuse
    // before the victim has heard anything.
    ASSERT_TRUE(waitUntil([&] {
        return dialling.authenticated || !dialling.failure.isEmpty() ||
               (answering && !answering->failure.isEmpty());
    }));
    const bool sameKind = source.dialling == target.dialling;
    // `authenticated` alone would be true for a registration relayed to a registry that was set up
    // for a query, since one answering end serves both. The dialler it recognised tells the two
    // apart.
    const bool answeringAsTarget =
        answering && answering->authenticated && answering->dialler == target.dialling;
    EXPECT_EQ(answeringAsTarget, sameKind);
    // Four of the nine pairs come here, those with a worker session on one side and a registry
    // session on the other. The two mixed registry pairs are left out: their answering end is the
    // one the victim meant to reach, so the handshake can complete.
    if (source.answering != target.answering) {
        // The answering end refuses first; its error reaches the victim through the relay later.
        ASSERT_TRUE(
            waitUntil([&] { return dialling.authenticated || !dialling.failure.isEmpty(); }));
        EXPECT_FALSE(dialling.authenticated);
        EXPECT_EQ(answering->failure, authFailed);
        EXPECT_EQ(dialling.failure, authFailed);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPairOfKinds, HandshakeRelay, testing::ValuesIn(relayCases()),
                         relayName);

// The parameterised tests register under "EveryKind/HandshakeOverSockets", so this plain TEST
// forms a suite of its own and does not mix two fixtures in one.
TEST(HandshakeOverSockets, AWrongTokenIsRefusedWithErrorAndClosed) {
    LoopbackPair pair = LoopbackPair::open();
    std::unique_ptr<AnsweringEnd> answering;
    pair.server->onAdopted = [&](QSslSocket* socket) {
        answering =
            std::make_unique<AnsweringEnd>(socket, ConnectionEnd::WorkerSession, token, false);
    };
    DiallingEnd dialling(pair.dialling.get(), ConnectionEnd::StudioLink,
                         "a-different-token-entirely");
    ASSERT_TRUE(waitUntil([&] { return !dialling.failure.isEmpty(); }));
    EXPECT_EQ(dialling.failure, authFailed);
    // Both ends report the same text: the answering end refuses, and the dialling end learns of it
    // from the error message.
    EXPECT_EQ(answering->failure, authFailed);
    EXPECT_FALSE(answering->authenticated);
    // Closing a socket takes further turns of the event loop, so the state is waited for rather
    // than read once.
    EXPECT_TRUE(
        waitUntil([&] { return answering->socket->state() == QAbstractSocket::UnconnectedState; }));
}

// Shows that a proof is tied to the nonce of its connection: the same "auth" that has just
// succeeded is refused when sent again to a new session with the same token.
TEST(HandshakeOverSockets, AReplayedAuthIsRefused) {
    LoopbackPair first = LoopbackPair::open();
    std::unique_ptr<AnsweringEnd> firstAnswering;
    first.server->onAdopted = [&](QSslSocket* socket) {
        firstAnswering =
            std::make_unique<AnsweringEnd>(socket, ConnectionEnd::WorkerSession, token, false);
    };
    DiallingEnd genuine(first.dialling.get(), ConnectionEnd::StudioLink, token);
    ASSERT_TRUE(waitUntil([&] { return genuine.authenticated; }));

    // An eavesdropper replays the recorded "auth" on a connection of its own.
    LoopbackPair second = LoopbackPair::open();
    std::unique_ptr<AnsweringEnd> secondAnswering;
    second.server->onAdopted = [&](QSslSocket* socket) {
        secondAnswering =
            std::make_unique<AnsweringEnd>(socket, ConnectionEnd::WorkerSession, token, false);
    };
    // The second connection is driven by hand, since a DiallingEnd would answer the new "hello"
    // with a valid proof of its own.
    FrameReader reader;
    QList<QCborMap> heard;
    QObject::connect(second.dialling.get(), &QTcpSocket::readyRead, [&] {
        const auto messages = reader.read(*second.dialling);
        if (messages.ok())
            heard.append(*messages);
    });
    // Waiting for the "hello" first makes the second message certain to be the reply to the
    // replayed "auth".
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 1; }));
    second.dialling->write(encodeFrame(genuine.sentAuth));
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[1].value(QLatin1String("type")).toString(), QStringLiteral("error"));
    EXPECT_EQ(heard[1].value(QLatin1String("message")).toString(), authFailed);
    EXPECT_FALSE(secondAnswering->authenticated);
    EXPECT_TRUE(
        waitUntil([&] { return second.dialling->state() == QAbstractSocket::UnconnectedState; }));
}

TEST(HandshakeOverSockets, AnOversizedFrameBeforeAuthenticationIsRefusedOnItsHeader) {
    LoopbackPair pair = LoopbackPair::open();
    std::unique_ptr<AnsweringEnd> answering;
    pair.server->onAdopted = [&](QSslSocket* socket) {
        answering =
            std::make_unique<AnsweringEnd>(socket, ConnectionEnd::WorkerSession, token, false);
    };
    // A nonce in place shows that the answering end exists and has begun the handshake, so the
    // header below meets its reader in the unauthenticated state.
    ASSERT_TRUE(waitUntil([&] { return answering && !answering->nonce.isEmpty(); }));
    // 0x00010001 is 65,537, one more than the limit of 65,536. Only this four-byte length is sent
    // and no body follows, so a reader that waited for the whole frame before checking would never
    // refuse it and the test would time out.
    pair.dialling->write(QByteArray::fromHex("00010001"));
    ASSERT_TRUE(waitUntil([&] { return !answering->failure.isEmpty(); }));
    EXPECT_EQ(answering->failure,
              QStringLiteral("Frame of 65537 bytes exceeds the 65536-byte limit."));
}

// The server loads a certificate with its key, while the client loads only the authority's
// certificate to check it against. The client presents no certificate, so it is the token
// handshake inside the TLS connection that authenticates it.
TEST(HandshakeOverTls, CompletesOverAVerifiedServerCertificate) {
    QString error;
    const auto certificates = TestCertificates::make(&error);
    ASSERT_TRUE(certificates) << error.toStdString();
    const auto server =
        loadTls({certificates->serverCert(), certificates->serverKey(), {}, false}, true);
    const auto client = loadTls({{}, {}, certificates->caCert(), false}, false);
    ASSERT_TRUE(server.ok() && client.ok())
        << server.error.toStdString() << client.error.toStdString();
    LoopbackPair pair = LoopbackPair::open(*server, *client);
    std::unique_ptr<AnsweringEnd> answering;
    pair.server->onAdopted = [&](QSslSocket* socket) {
        answering =
            std::make_unique<AnsweringEnd>(socket, ConnectionEnd::WorkerSession, token, true);
    };
    DiallingEnd dialling(pair.dialling.get(), ConnectionEnd::StudioLink, token);
    ASSERT_TRUE(waitUntil([&] { return dialling.authenticated || !dialling.failure.isEmpty(); }));
    EXPECT_TRUE(dialling.authenticated) << dialling.failure.toStdString();
    // Without this check, a connection that had stayed in plain text would pass as well, because
    // the token handshake also works unencrypted.
    EXPECT_TRUE(pair.dialling->isEncrypted());
    EXPECT_TRUE(answering->authenticated);
}

} // namespace
