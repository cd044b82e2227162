#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace kivo::grid {

// One machine of a grid run as the run monitor shows it.
struct MachineStatus {
    QString machine; // the endpoint as dialled, "host:port"
    QString worker;  // the worker's name from its hello; empty until then
    int cores = 0;   // the worker's core count from its hello; 0 until then
    // "Connecting", "Authenticating", "Sending inputs", "Preparing", "Running", "Idle", "Done",
    // "Cancelled" or "Failed"
    QString state;
    QString detail;       // what goes with the state, such as the range of the task out
    qint64 pairsDone = 0; // pairs of the results accepted from this machine

    friend bool operator==(const MachineStatus&, const MachineStatus&) = default;
};

} // namespace kivo::grid

// A list of them travels to the GUI thread in queued signals.
Q_DECLARE_METATYPE(kivo::grid::MachineStatus)
