#pragma once

// How long a grid handshake may take. An answering end ends a connection whose peer has not
// proven the token by then; a dialling end gives up on an answer that has not come by then.

#include <QString>

namespace kivo::grid {

inline constexpr int handshakeDeadlineMs = 15000;

// The text with which an answering end ends a connection that did not authenticate within
// `deadlineMs`: "No authentication within %1 seconds; closing the connection.".
QString missedHandshakeText(int deadlineMs);

} // namespace kivo::grid
