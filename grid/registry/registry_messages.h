#pragma once

// The registry's own messages: "register" (a worker keeps itself listed), "list" (any
// authenticated client asks) and "machines" (the answer). Pure functions.

#include "grid/registry/registered_machine.h"

#include <QCborMap>
#include <QList>

namespace kivo::grid {

// {"type": "register", "name", "endpoint", "cores", "kivoVersion"} of `machine`.
QCborMap registerMessage(const RegisteredMachine& machine);

// A registration as the registry reads it: texts of another type read as empty, the name cut to
// 200 and the version to 50 UTF-16 code units, "cores" a whole number kept in 32 bits;
// lastSeenMs 0. The endpoint is not checked here.
RegisteredMachine machineFromRegister(const QCborMap& message);

// {"type": "list"}.
QCborMap listMessage();

// {"type": "machines", "machines": [...]}, one map per machine in list order with the keys
// "name", "endpoint", "cores", "kivoVersion", "lastSeenMs".
QCborMap machinesMessage(const QList<RegisteredMachine>& machines);

// The machines of a "machines" answer in array order, unfiltered: an element that is not a map
// gives empty texts and zero numbers.
QList<RegisteredMachine> machinesFromMessage(const QCborMap& message);

} // namespace kivo::grid
