#pragma once

#include <QByteArray>
#include <QCborStreamWriter>
#include <QCborValue>

namespace kivo::grid {

// CBOR bytes of a value with every double written bit for bit. QCborValue::toCbor in Qt 6.4
// replaces each NaN by the canonical NaN, which would lose the payloads the study's results may
// carry; everything else is encoded as Qt does. Pure; safe on any thread.
QByteArray encodeCbor(const QCborValue& value);

// The same into an open writer.
void writeCbor(QCborStreamWriter& writer, const QCborValue& value);

} // namespace kivo::grid
