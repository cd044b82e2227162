/*
 * Delays a chosen message type on its way from worker to studio by taking over the relay's
 * fromWorker hook. The hook and the report callbacks made here capture the gate's address, so the
 * gate must outlive their use.
 */
#include "grid/tests/support/message_gate.h"

#include "grid/wire/cbor_fields.h"

#include <utility>

namespace kivo::grid::test {

MessageGate::MessageGate(TamperingRelay& relay, QLatin1String type) : m_relay(relay) {
    relay.fromWorker = [this, type](const QCborMap& message) {
        if (m_open || messageType(message) != type)
            return QList<QCborMap>{message};
        m_held = message;
        return QList<QCborMap>();
    };
}

void MessageGate::open() {
    // The flag is set even when nothing is held, so a later message passes straight through; a
    // second call does nothing.
    if (std::exchange(m_open, true) || m_held.isEmpty())
        return;
    m_relay.sendToStudio(m_held);
}

std::function<void(const QList<MachineStatus>&)> MessageGate::openOnceStarted(qsizetype index) {
    // Failed counts too, otherwise a machine that fails before running would leave the gate shut.
    return openOnceIn(index, {QStringLiteral("Running"), QStringLiteral("Failed")});
}

std::function<void(const QList<MachineStatus>&)> MessageGate::openOnceFailed(qsizetype index) {
    return openOnceIn(index, {QStringLiteral("Failed")});
}

std::function<void(const QList<MachineStatus>&)> MessageGate::openOnceIn(qsizetype index,
                                                                         QStringList states) {
    return [this, index, states = std::move(states)](const QList<MachineStatus>& machines) {
        // An index beyond the report gives a default status instead of reading out of bounds.
        if (states.contains(machines.value(index).state))
            open();
    };
}

} // namespace kivo::grid::test
