// The monitor's wall clock, and the hook that lets tests replace it.
#include <cstdint>

#include "core/windows_api.h"
#include "delta/effort/effort_monitor.h"

#ifndef _WIN32
#include <chrono>
#endif

namespace {

uint64_t (*clock_override)() = nullptr;

// Milliseconds since 1970 from the most precise wall clock of the system.
uint64_t system_clock_ms() {
#ifdef _WIN32
    // 100-ns intervals since 1601 -> microseconds since 1970 -> milliseconds.
    FILETIME file_time;
    GetSystemTimePreciseAsFileTime(&file_time);
    const uint64_t ticks =
        (static_cast<uint64_t>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime;
    const uint64_t micros = ticks / 10 - 11644473600000000ull;
    return micros / 1000000 * 1000 + micros % 1000000 / 1000;
#else
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
#endif
}

} // namespace

uint64_t clock_ms() {
    return clock_override != nullptr ? clock_override() : system_clock_ms();
}

void effort_clock_set(uint64_t (*clock)()) {
    clock_override = clock;
}
