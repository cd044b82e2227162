#pragma once

// The registry's own messages: "register" (a worker keeps itself listed), "list" (any
// authenticated client asks) and "machines" (the answer). Pure functions.

#include "grid/registry/registered_machine.h"
#include "grid/wire/endpoint.h"

#include <QCborMap>
#include <QList>

namespace kivo::grid {

// The longest texts a registry keeps of a registration, in UTF-16 code units: the name and the
// version are cut to theirs, and an endpoint text longer than "[host]:port" of the longest host
// is refused.
inline constexpr qsizetype registeredNameLimit = 200;
inline constexpr qsizetype registeredVersionLimit = 50;
inline constexpr qsizetype registeredEndpointLimit = maxHostLength + 8;

// {"type": "register", "name", "endpoint", "cores", "kivoVersion"} of `machine`.
QCborMap registerMessage(const RegisteredMachine& machine);

// A registration as the registry reads it: texts of another type read as empty, the name cut to
// 200 and the version to 50 UTF-16 code units, "cores" a whole number kept in 32 bits;
// lastSeenMs 0. The endpoint is not checked here.
RegisteredMachine machineFromRegister(const QCborMap& message);

// Whether a registry takes `endpoint` as a registration's address: a text of at most
// registeredEndpointLimit code units that parses with a port from 1 to 65535 and names a valid
// host.
bool isRegistrableEndpoint(const QString& endpoint);

// {"type": "list"}.
QCborMap listMessage();

// {"type": "machines", "machines": [...]}, one map per machine in list order with the keys
// "name", "endpoint", "cores", "kivoVersion", "lastSeenMs".
QCborMap machinesMessage(const QList<RegisteredMachine>& machines);

// The machines of a "machines" answer in array order, unfiltered: an element that is not a map
// gives empty texts and zero numbers.
QList<RegisteredMachine> machinesFromMessage(const QCborMap& message);

} // namespace kivo::grid
