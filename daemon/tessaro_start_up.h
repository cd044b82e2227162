#pragma once

// Tessaro's start-up after the command line was parsed: the checks in their fixed order, then a
// registry or a worker that listens, prints its listening line and serves until the process is
// stopped. A failed check prints "Tessaro: " and its message on standard error and gives exit
// code 2; every later message of the server goes to standard error as it is.

#include <QCommandLineParser>

namespace kivo::grid {

// Runs Tessaro as `parser` says; returns the process's exit code.
int runTessaro(const QCommandLineParser& parser);

} // namespace kivo::grid
