/*
 * Reads and resets the kernel's high-water mark of resident memory through procfs, which reports
 * it in kibibytes, hence the division by 1024.
 */
#include "bench/support/peak_memory.h"

#include <fstream>
#include <string>

namespace kivo::bench {

double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace kivo::bench
