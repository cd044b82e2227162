/*
 * Turns a std::bad_alloc thrown by the callback into false; any other exception still propagates.
 */
#include "grid/wire/allocation_guard.h"

#include <new>

namespace kivo::grid {

bool runsWithinMemory(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace kivo::grid
