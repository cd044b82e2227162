/*
 * Turns the process's descriptor limit into a connection count: the result of the first function
 * feeds the second, with 0 standing for "no limit" between them.
 */
#include "daemon/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace kivo::grid {

std::uint64_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 0 : std::uint64_t(limit.rlim_cur);
}

int connectionsWithin(std::uint64_t descriptors, int wanted) {
    if (descriptors == 0)
        return wanted;
    // With 1024 descriptors 960 are left. At 64 or fewer the unsigned subtraction would give 0 or
    // wrap, so 1 is taken.
    const std::uint64_t room =
        descriptors > reservedDescriptors ? descriptors - reservedDescriptors : 1;
    return int(std::clamp<std::uint64_t>(room, 1, std::uint64_t(std::max(wanted, 1))));
}

} // namespace kivo::grid
