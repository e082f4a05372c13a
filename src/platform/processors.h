#pragma once
#include <cstdint>

namespace morwick {

// The processors this process may run on: those of its affinity mask (taskset, cgroup
// cpusets), at least 1. A scan sizes its threads and jobs by it.
int32_t AvailableProcessors();

// The machine's physical memory in bytes, at most what the process's memory cgroup allows;
// 0 when it cannot be told.
int64_t PhysicalMemoryBytes();

}  // namespace morwick
