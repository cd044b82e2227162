#pragma once

// How every grid message is read: a key that is missing, or whose value has another CBOR
// type, reads as the default; where an integer is expected a floating-point number is
// truncated toward zero. Peers are never trusted to send the types they should.

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QString>

namespace kivo::grid {

// An integer, or a double truncated toward zero; a double that is not finite or lies outside
// the signed 64-bit range reads as the fallback, like any other type.
qint64 cborInteger(const QCborValue& value, qint64 fallback = 0);

QString cborText(const QCborValue& value);
QByteArray cborBytes(const QCborValue& value);

// True only for the CBOR value true.
bool cborIsTrue(const QCborValue& value);

QCborArray cborArray(const QCborValue& value);
QCborMap cborMap(const QCborValue& value);

// The "type" of a message as text.
QString messageType(const QCborMap& message);

// A new message holding only its "type", the first key of every message.
QCborMap messageOfType(QLatin1String type);

} // namespace kivo::grid
