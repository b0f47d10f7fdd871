/*
 * Counts the CPUs the process may use: the set bits of the affinity mask on Windows and Linux,
 * else the hardware count when no mask can be read.
 */
#include "core/cpu_affinity.h"

#include <thread>

#include "core/windows_api.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// The CPUs of the affinity mask, or 0 where it cannot be read.
int32_t affinity_cpu_count() {
#if defined(_WIN32)
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) == 0) {
        return 0;
    }
    int32_t count = 0;
    // Each step clears the lowest set bit, so the loop runs once per CPU in the mask.
    for (; process_mask != 0; process_mask &= process_mask - 1) {
        ++count;
    }
    return count;
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 0;
    }
    return static_cast<int32_t>(CPU_COUNT(&set));
#else
    return 0;
#endif
}

} // namespace

int32_t hardware_cpu_count() {
    const unsigned count = std::thread::hardware_concurrency();
    // 0 means the count is unknown and becomes 1; counts above INT32_MAX are capped.
    return count == 0 ? 1 : count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(count);
}

int32_t usable_cpu_count() {
    const int32_t count = affinity_cpu_count();
    return count > 0 ? count : hardware_cpu_count();
}
