#pragma once

namespace kivo::studio {

class ProjectSession;
class RunController;
class RunMonitorDock;

// Drives the run monitor from the run controller for as long as both live: a start shows and
// raises the dock and begins the run there; phases, progress and grid machines pass on; the end
// becomes the dock's status and message, the results folder named relative to the session's
// project; Cancel Run cancels the controller's run; closing the project clears the runs shown.
// None of the three is owned.
void connectRunMonitor(RunController* controller, RunMonitorDock* dock,
                       const ProjectSession* session);

} // namespace kivo::studio
