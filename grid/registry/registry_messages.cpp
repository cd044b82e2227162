/*
 * Translates machine records to and from the CBOR maps of the registry's messages, keeping no
 * state between calls. A registration and an entry of the list share one pair of helpers for their
 * four common fields, so both directions stay in step when a key changes. The time last seen
 * travels only in the list, and the length limits apply only when a registration is read.
 */
#include "grid/registry/registry_messages.h"

#include "grid/wire/cbor_fields.h"

#include <QCborArray>

namespace kivo::grid {

namespace {

const QLatin1String kName("name");
const QLatin1String kEndpoint("endpoint");
const QLatin1String kCores("cores");
const QLatin1String kVersion("kivoVersion");
const QLatin1String kLastSeen("lastSeenMs");
const QLatin1String kMachines("machines");

// The fields a worker sends and the registry lists, in their order.
void insertMachine(QCborMap& map, const RegisteredMachine& machine) {
    map.insert(kName, machine.name);
    map.insert(kEndpoint, machine.endpoint);
    map.insert(kCores, machine.cores);
    map.insert(kVersion, machine.version);
}

// Leaves lastSeenMs alone, as a registration carries none; machinesFromMessage fills it in
// afterwards.
RegisteredMachine machineOf(const QCborMap& map) {
    RegisteredMachine machine;
    machine.name = cborText(map.value(kName));
    machine.endpoint = cborText(map.value(kEndpoint));
    machine.cores = static_cast<std::int32_t>(cborInteger(map.value(kCores)));
    machine.version = cborText(map.value(kVersion));
    return machine;
}

} // namespace

QCborMap registerMessage(const RegisteredMachine& machine) {
    QCborMap message = messageOfType(QLatin1String("register"));
    insertMachine(message, machine);
    return message;
}

RegisteredMachine machineFromRegister(const QCborMap& message) {
    RegisteredMachine machine = machineOf(message);
    machine.name.truncate(registeredNameLimit);
    machine.version.truncate(registeredVersionLimit);
    return machine;
}

bool isRegistrableEndpoint(const QString& endpoint) {
    // The 8 units beyond the longest host are two brackets, a colon and five port digits, as in
    // "[host]:65535". Longer text is turned away before any parsing.
    if (endpoint.size() > registeredEndpointLimit)
        return false;
    const Outcome<Endpoint> parsed = parseEndpoint(endpoint, false);
    return parsed && isValidHost(parsed->host);
}

QCborMap listMessage() {
    return messageOfType(QLatin1String("list"));
}

QCborMap machinesMessage(const QList<RegisteredMachine>& machines) {
    QCborArray list;
    for (const RegisteredMachine& machine : machines) {
        QCborMap entry;
        insertMachine(entry, machine);
        // QCborValue has no constructor for long, which a 64-bit integer is on some platforms, so
        // the cast names the qint64 one.
        entry.insert(kLastSeen, static_cast<qint64>(machine.lastSeenMs));
        list.append(entry);
    }
    QCborMap message = messageOfType(QLatin1String("machines"));
    message.insert(kMachines, list);
    return message;
}

QList<RegisteredMachine> machinesFromMessage(const QCborMap& message) {
    QList<RegisteredMachine> machines;
    for (const QCborValue& element : cborArray(message.value(kMachines))) {
        const QCborMap map = cborMap(element);
        RegisteredMachine machine = machineOf(map);
        machine.lastSeenMs = cborInteger(map.value(kLastSeen));
        machines.append(machine);
    }
    return machines;
}

} // namespace kivo::grid
