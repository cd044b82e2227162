#pragma once

#include "grid/run/machine_status.h"
#include "grid/tests/support/tampering_relay.h"

#include <QCborMap>
#include <QLatin1String>
#include <QList>
#include <QStringList>

#include <functional>

namespace kivo::grid::test {

// Holds back the first message of one type from the worker behind a relay until open() is
// called; from then on everything passes. A test uses it to make a run wait for one machine.
class MessageGate {
public:
    MessageGate(TamperingRelay& relay, QLatin1String type);

    void open();

    // A machine report hook that opens the gate once machine `index` has a task or failed.
    std::function<void(const QList<MachineStatus>&)> openOnceStarted(qsizetype index);
    // A machine report hook that opens the gate once machine `index` failed.
    std::function<void(const QList<MachineStatus>&)> openOnceFailed(qsizetype index);

private:
    std::function<void(const QList<MachineStatus>&)> openOnceIn(qsizetype index,
                                                                QStringList states);

    TamperingRelay& m_relay;
    QCborMap m_held;
    bool m_open = false;
};

} // namespace kivo::grid::test
