#pragma once

namespace kivo::bench {

// The process's peak resident memory in MB since the last reset (Linux; 0 elsewhere).
double peakMegabytes();

// Starts a new peak at the process's present resident memory.
void resetPeak();

} // namespace kivo::bench
