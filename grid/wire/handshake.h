#pragma once

// The mutual handshake that opens every grid connection: the answering side's "hello" with a
// fresh nonce, the dialling side's "auth" and the answering side's "welcome". Each side proves
// that it knows the shared token by an HMAC-SHA256 over a fixed protocol label, a role label and
// both nonces; the token itself never crosses the wire. A dialling end proves under its own
// label (see ConnectionEnd), an answering end under its own label joined to the dialling end's,
// so no proof serves another kind of connection or the other direction. Also the
// "error" message with which an answering side ends a connection. Plain functions without
// shared state, usable from any thread.

#include "core/outcome.h"
#include "grid/wire/connection_end.h"

#include <QByteArray>
#include <QCborMap>
#include <QString>

namespace kivo::grid {

inline constexpr int gridProtocolVersion = 2;
inline constexpr qsizetype nonceSize = 32;

// 32 bytes from the operating system's secure random generator.
QByteArray randomNonce();

// HMAC-SHA256 keyed by the token over: protocol label, role, "|", nonce A, "|", nonce B.
QByteArray authMac(const QByteArray& token, const QByteArray& role, const QByteArray& nonceA,
                   const QByteArray& nonceB);

// Compares every byte, whatever the first difference, so timing tells nothing of a MAC.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

// The six base keys of an answering end's "hello"; "role" names the kind of end.
QCborMap helloMessage(ConnectionEnd answering, const QString& workerName, int cores,
                      const QByteArray& nonce);

// The dialling end's "auth" answering the other side's nonce.
QCborMap authMessage(const QByteArray& token, ConnectionEnd dialling,
                     const QByteArray& answeringNonce, const QByteArray& ownNonce);

struct AcceptedAuth {
    QCborMap welcome;       // the "welcome" to send
    ConnectionEnd dialling; // which kind of end proved itself: it bounds what it may ask
};

// Checks an "auth" received by an answering end against the dialling ends that end lets in.
// Fails with "Authentication failed: the KIVO_GRID_TOKEN values do not match." for a wrong
// type, a nonce that is not 32 bytes, or a proof of no accepted kind of end.
Outcome<AcceptedAuth> acceptAuth(const QByteArray& token, ConnectionEnd answering,
                                 const QByteArray& ownNonce, const QCborMap& message);

// Whether a "welcome" proves the answering end that a dialling end of this kind expects.
bool verifyWelcome(const QByteArray& token, ConnectionEnd dialling,
                   const QByteArray& answeringNonce, const QByteArray& ownNonce,
                   const QCborMap& message);

// {"type": "error", "message": reason}.
QCborMap errorMessage(const QString& reason);

} // namespace kivo::grid
