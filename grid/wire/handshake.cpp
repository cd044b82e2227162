/*
 * Builds and checks the messages by which two ends prove the shared token to each other. The
 * answering end sends helloMessage with its nonce, the dialling end replies with authMessage and a
 * nonce of its own, acceptAuth checks that proof and prepares the "welcome", and verifyWelcome
 * checks the answer. Nothing is remembered between these steps, so each caller must keep its own
 * nonce and pass the same one again. An "auth" proof covers the answering nonce first, a "welcome"
 * proof the dialling nonce first.
 */
#include "grid/wire/handshake.h"

#include "grid/wire/cbor_fields.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace kivo::grid {

namespace {

// The start of every proof: 13 ASCII bytes, the same in the studio and the daemon.
constexpr char protocolLabel[] = "KivoGridAuth2";
// sizeof also counts the terminating zero, which is subtracted here and in authMac so that it
// never enters the MAC.
static_assert(sizeof(protocolLabel) - 1 == 13);

// An answering end's proof covers its own kind and the kind of end it answers, so that even
// two kinds of connection answered by one kind of end never share a proof.
QByteArray welcomeRole(ConnectionEnd answering, ConnectionEnd dialling) {
    // A worker session answering the studio's link proves under "worker:controller", a registry
    // session answering a query under "registry:registry-query".
    return proofRole(answering) + ':' + proofRole(dialling);
}

// One text for every refusal in acceptAuth, so the failure does not tell which check was missed.
QString authFailure() {
    return QStringLiteral("Authentication failed: the KIVO_GRID_TOKEN values do not match.");
}

} // namespace

QByteArray randomNonce() {
    QByteArray nonce(nonceSize, Qt::Uninitialized);
    // The generator fills whole 32-bit words, eight for 32 bytes, so nonceSize must stay a
    // multiple of 4.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(nonce.data()),
                                         reinterpret_cast<quint32*>(nonce.data() + nonceSize));
    return nonce;
}

QByteArray authMac(const QByteArray& token, const QByteArray& role, const QByteArray& nonceA,
                   const QByteArray& nonceB) {
    // Both peers must feed the same parts in the same order; swapping the two nonces already gives
    // a different MAC.
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, token);
    mac.addData(protocolLabel, sizeof(protocolLabel) - 1);
    mac.addData(role);
    mac.addData("|", 1);
    mac.addData(nonceA);
    mac.addData("|", 1);
    mac.addData(nonceB);
    return mac.result();
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    // Returning early here reveals only a length, and an HMAC-SHA256 is always 32 bytes long.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // OR never clears a bit, so a mismatch in the first byte is still there after the last one.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

QCborMap helloMessage(ConnectionEnd answering, const QString& workerName, int cores,
                      const QByteArray& nonce) {
    QCborMap hello = messageOfType(QLatin1String("hello"));
    hello.insert(QLatin1String("protocol"), gridProtocolVersion);
    hello.insert(QLatin1String("role"), helloRole(answering));
    hello.insert(QLatin1String("worker"), workerName);
    hello.insert(QLatin1String("cores"), cores);
    hello.insert(QLatin1String("nonce"), nonce);
    return hello;
}

QCborMap authMessage(const QByteArray& token, ConnectionEnd dialling,
                     const QByteArray& answeringNonce, const QByteArray& ownNonce) {
    QCborMap auth = messageOfType(QLatin1String("auth"));
    auth.insert(QLatin1String("nonce"), ownNonce);
    // Covering the nonce from the "hello" ties this proof to one connection; an "auth" recorded
    // earlier fails against a fresh nonce.
    auth.insert(QLatin1String("mac"),
                authMac(token, proofRole(dialling), answeringNonce, ownNonce));
    return auth;
}

Outcome<AcceptedAuth> acceptAuth(const QByteArray& token, ConnectionEnd answering,
                                 const QByteArray& ownNonce, const QCborMap& message) {
    const QByteArray diallingNonce = cborBytes(message.value(QLatin1String("nonce")));
    if (messageType(message) != QLatin1String("auth") || diallingNonce.size() != nonceSize)
        return fail(authFailure());
    const QByteArray proof = cborBytes(message.value(QLatin1String("mac")));
    // An "auth" does not say which kind of end sent it, so each accepted label is tried until one
    // reproduces the proof. A registry session tries "registration", then "registry-query"; the
    // label that matches decides the dialling end reported.
    for (const ConnectionEnd dialling : acceptedDiallers(answering)) {
        if (!constantTimeEquals(authMac(token, proofRole(dialling), ownNonce, diallingNonce),
                                proof))
            continue;
        QCborMap welcome = messageOfType(QLatin1String("welcome"));
        welcome.insert(QLatin1String("mac"),
                       authMac(token, welcomeRole(answering, dialling), diallingNonce, ownNonce));
        return Outcome<AcceptedAuth>::success({welcome, dialling});
    }
    return fail(authFailure());
}

bool verifyWelcome(const QByteArray& token, ConnectionEnd dialling,
                   const QByteArray& answeringNonce, const QByteArray& ownNonce,
                   const QCborMap& message) {
    if (messageType(message) != QLatin1String("welcome"))
        return false;
    // Must mirror the "welcome" built in acceptAuth: ownNonce is the dialling end's here, so it
    // comes first.
    const QByteArray expected =
        authMac(token, welcomeRole(expectedAnswerer(dialling), dialling), ownNonce, answeringNonce);
    return constantTimeEquals(expected, cborBytes(message.value(QLatin1String("mac"))));
}

QCborMap errorMessage(const QString& reason) {
    QCborMap error = messageOfType(QLatin1String("error"));
    error.insert(QLatin1String("message"), reason);
    return error;
}

} // namespace kivo::grid
