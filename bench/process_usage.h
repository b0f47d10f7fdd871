// What the benchmark process uses: CPU time over all its threads, and its
// resident memory with the peak since the last reset (Linux: the benchmarks
// already map files; elsewhere the memory figures read 0).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

// CPU time of every thread of the process, in milliseconds.
inline double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when not found.
inline int64_t process_status_kib(const char *field) {
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    char line[256];
    long long kib = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            std::sscanf(line + length + 1, "%lld", &kib);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// Starts a new peak at the present resident size; false where it cannot.
inline bool reset_peak_resident() {
    FILE *refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr) {
        return false;
    }
    const bool written = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && written;
}
