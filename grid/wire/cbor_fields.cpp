/*
 * Reads fields of decoded messages by testing the CBOR type before converting, so a wrong type
 * gives a default and not an error.
 */
#include "grid/wire/cbor_fields.h"

#include <cmath>

namespace kivo::grid {

qint64 cborInteger(const QCborValue& value, qint64 fallback) {
    if (value.isInteger())
        return value.toInteger();
    if (!value.isDouble())
        return fallback;
    // Truncated before the range check: 2.7 gives 2 and -2.7 gives -2, while NaN and the
    // infinities stay as they are for the test below.
    const double number = std::trunc(value.toDouble());
    // 2^63 is exactly representable; every double below it in magnitude fits after truncation.
    constexpr double limit = 9223372036854775808.0;
    // The bounds differ because -2^63 fits in a qint64 and 2^63 does not; casting a double out of
    // range would be undefined behaviour.
    if (!std::isfinite(number) || number >= limit || number < -limit)
        return fallback;
    return static_cast<qint64>(number);
}

QString cborText(const QCborValue& value) {
    return value.isString() ? value.toString() : QString();
}

QByteArray cborBytes(const QCborValue& value) {
    return value.isByteArray() ? value.toByteArray() : QByteArray();
}

bool cborIsTrue(const QCborValue& value) {
    return value.isTrue();
}

QCborArray cborArray(const QCborValue& value) {
    return value.isArray() ? value.toArray() : QCborArray();
}

QCborMap cborMap(const QCborValue& value) {
    return value.isMap() ? value.toMap() : QCborMap();
}

QString messageType(const QCborMap& message) {
    // A missing key gives an undefined value, which reads as a null text.
    return cborText(message.value(QLatin1String("type")));
}

QCborMap messageOfType(QLatin1String type) {
    QCborMap message;
    message.insert(QLatin1String("type"), type);
    return message;
}

} // namespace kivo::grid
