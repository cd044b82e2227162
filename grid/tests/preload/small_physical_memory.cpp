// Loaded into a program with LD_PRELOAD, it makes the program see KIVO_PHYSICAL_MEMORY bytes of
// physical memory, as on a smaller machine: a test sees what a worker's memory check does when
// the machine has room for only so much.

#include <cstdlib>

#include <unistd.h>

extern "C" {

long __sysconf(int name);

long sysconf(int name) {
    const char* bytes = std::getenv("KIVO_PHYSICAL_MEMORY");
    if (name != _SC_PHYS_PAGES || bytes == nullptr)
        return __sysconf(name);
    return static_cast<long>(std::strtoull(bytes, nullptr, 10) /
                             static_cast<unsigned long long>(__sysconf(_SC_PAGESIZE)));
}

} // extern "C"
