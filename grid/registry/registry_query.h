#pragma once

#include "core/outcome.h"
#include "grid/registry/registered_machine.h"
#include "grid/wire/endpoint.h"

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>

#include <optional>

namespace kivo::grid {

// Asks the registry at `registry` for its machines: dials (with TLS when `tls` is given), takes
// the dialling side of the handshake as a registry query, sends "list" and returns the answer's
// machines unfiltered. Blocks the calling thread in a local event loop for at most `timeoutMs`;
// its socket and timer live on that thread. Failures read "Grid registry %1: %2".
Outcome<QList<RegisteredMachine>> queryRegistry(const Endpoint& registry, const QByteArray& token,
                                                const std::optional<QSslConfiguration>& tls,
                                                int timeoutMs);

} // namespace kivo::grid
