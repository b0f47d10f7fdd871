/*
 * Reads the wall clock in milliseconds since 1970, from the precise FILETIME on Windows and
 * std::chrono::system_clock elsewhere.
 */
#include "core/wall_clock.h"

#include "core/windows_api.h"

#ifndef _WIN32
#include <chrono>
#endif

uint64_t core_wall_clock_ms() {
#ifdef _WIN32
    // 100-ns intervals since 1601 -> microseconds since 1970 -> milliseconds.
    FILETIME file_time;
    GetSystemTimePreciseAsFileTime(&file_time);
    const uint64_t ticks =
        (static_cast<uint64_t>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime;
    // The constant is 11644473600 seconds in microseconds, so a FILETIME exactly at 1970 gives 0.
    const uint64_t micros = ticks / 10 - 11644473600000000ull;
    return micros / 1000000 * 1000 + micros % 1000000 / 1000;
#else
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
#endif
}
