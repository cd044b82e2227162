#pragma once

// What one message may be and decode to, by its type. Only a job, a blob, a result, a worker's
// list of missing content and a registry's list of machines can be large, and those are mostly
// byte strings; every other message fits in handshakeFrameLimit. Every writer puts "type" first, so
// a frame's type shows in the first bytes of its payload: a large frame of a small type is refused
// before the rest of it is read, and a large payload that does not start with its type is held to
// the limits of a small message. Pure functions; safe on any thread.

#include "grid/wire/frame.h"

#include <QByteArrayView>

#include <optional>

namespace kivo::grid {

struct MessageLimits {
    qint64 payload = 0;   // the largest payload, in bytes
    qint64 structure = 0; // what the decoder may build beyond twice the payload's bytes
};

// Any message of a type not named in message_limits.cpp, and any payload that does not start with
// its type.
inline constexpr MessageLimits smallMessageLimits{handshakeFrameLimit, 1048576};

// The limits of the payload whose first bytes are `start`; none while they are too few to tell.
std::optional<MessageLimits> messageLimits(QByteArrayView start);

// What the general decoder may build for `payload`, under `limits`: twice its bytes (its strings)
// and the structure its type allows.
qint64 decodingBudget(qint64 payload, const MessageLimits& limits);

} // namespace kivo::grid
