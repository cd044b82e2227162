/*
 * Words the handshake timeout; dividing by 1000.0 keeps fractions, so 1500 gives 1.5.
 */
#include "grid/wire/handshake_deadline.h"

namespace kivo::grid {

QString missedHandshakeText(int deadlineMs) {
    return QStringLiteral("No authentication within %1 seconds; closing the connection.")
        .arg(deadlineMs / 1000.0);
}

} // namespace kivo::grid
