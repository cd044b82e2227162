#pragma once

#include "grid/run/machine_status.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace kivo::studio {

class RunController;

// How a run task reports to the GUI thread while it runs. Each call queues the matching signal
// of the controller; a call made, or delivered, after the controller is gone does nothing.
struct RunPosts {
    std::function<void(const QString& phase)> phase;
    // Throttled: a call within 50 ms of the last post is dropped unless `done` equals `total`.
    std::function<void(std::int64_t done, std::int64_t total, const QString& activity)> progress;
    std::function<void(const QList<grid::MachineStatus>& machines)> machines;

    // Posts to `controller`; the progress throttle starts counting now. Any thread may call the
    // posts, but progress from one thread at a time.
    static RunPosts to(RunController* controller);
};

} // namespace kivo::studio
