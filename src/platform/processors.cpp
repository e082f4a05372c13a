/*
 * Reports the processor count and memory size the program may use, each narrowed to the process's
 * own limits: its CPU affinity mask and a container memory limit.
 */
#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <algorithm>
#include <thread>

namespace morwick {

int32_t AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the CPUs this process may run on, which can be fewer than the
    // machine has; both paths give at least 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

int64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    int64_t bytes = pages > 0 && pageSize > 0 ? static_cast<int64_t>(pages) * pageSize : 0;
    // A container's limit (cgroup v2 "memory.max", v1 "memory.limit_in_bytes") counts too.
    for (const char* path : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        std::ifstream in(path);
        std::string text;
        // cgroup v2 writes "max" when there is no limit; that fails the digit test and is skipped.
        if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) continue;
        try {
            const int64_t limit = std::stoll(text);
            // The smallest positive value wins: 16 GiB of memory under a memory.max of 2147483648
            // gives 2 GiB.
            if (limit > 0 && (bytes == 0 || limit < bytes)) bytes = limit;
        } catch (...) {
            // a number too large for 64 bits: no limit
        }
    }
    return bytes;
}

}  // namespace morwick
