#pragma once

namespace kivo::studio {

// The studio program: identity, command line, log capture, the main window, the project and
// the start-up actions, then the event loop. Returns the process exit code: 0 when the event
// loop ended normally or the screenshot was written, 1 when the screenshot could not be
// written or the command line is malformed, 2 for a malformed "run" value or a project that
// screenshot mode could not open, 3 when the pipeline or study run of screenshot mode failed.
int runStudio(int argc, char** argv);

} // namespace kivo::studio
