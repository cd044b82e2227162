#pragma once

#include "grid/wire/handshake_deadline.h"

#include <QByteArray>
#include <QSslConfiguration>

#include <cstdint>
#include <optional>

namespace kivo::grid {

// The most machines a registry lists: every registration beyond is refused. The answer to a query
// of a full registry still fits the frame that the query accepts.
inline constexpr std::int32_t registryMachineLimit = 4096;

// What a registry's connections may hold together, unsent answers and received messages: a few
// dozen answers of a full list, which the studios that asked read at once.
inline constexpr qint64 registryMemoryBudget = 64 * 1048576;
// The connections a registry keeps: every machine it may list keeps one open, and the studios
// asking for the list and the connections still proving the token need room beside them.
inline constexpr std::int32_t registryConnectionLimit = registryMachineLimit + 1024;

// A registry's settings, filled by Tessaro's command line.
struct RegistryOptions {
    QByteArray token;                     // the shared token of the handshake
    std::optional<QSslConfiguration> tls; // server TLS; empty for plaintext
    std::int32_t staleAfterMs = 30000;    // an entry is listed this long after its registration
    // A connection that has not authenticated by then is ended.
    std::int32_t handshakeDeadlineMs = kivo::grid::handshakeDeadlineMs;
    std::int32_t maxMachines = registryMachineLimit; // at most registryMachineLimit
    qint64 memoryBudget = registryMemoryBudget;      // see MemoryBudget
    std::int32_t maxConnections = registryConnectionLimit;
};

} // namespace kivo::grid
