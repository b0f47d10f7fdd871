// The settings of one diff, filled by the driver and handed down by pointer:
// the search's limits, the effort mode, the worker count, and the thread
// layer's own sub-record. Entries whose arguments are fixed fill it with the
// defaults; tests and benchmarks set its fields.
#pragma once

#include <cstdint>

#include "delta/effort/search_effort.h"
#include "delta/search/search_limits.h"
#include "delta/search/threads/thread_settings.h"

struct DiffSettings {
    int32_t store_limit;     // the diagonal store's limit
    int32_t iteration_limit; // the configured limit of every middle-snake search
    int32_t effort_mode;     // EffortMode; a monitor's load replaces it
    // Threads the diff may run, the caller's included: 0 = every usable CPU,
    // 1 = the caller's thread alone. The delta is the same for every count.
    int32_t worker_count;
    ThreadSettings threads;
    // Nonzero: middle-snake searches of dissimilar regions by bit-parallel
    // grids (bit_parallel_engine.h), each search's grids within
    // threads.memory_per_worker (a worker's inside the diff's budget). The
    // delta is the same either way.
    int32_t bit_parallel;
};

// A plain diff's settings: the default limits, effort mode 0, every usable CPU,
// the bit-parallel engine on (its rule leaves similar values to the visits).
inline DiffSettings diff_settings_default() {
    return DiffSettings{SEARCH_DEFAULT_STORE_LIMIT, SEARCH_DEFAULT_ITERATION_LIMIT,
                        EFFORT_MODE_FULL, 0,
                        THREAD_SETTINGS_DEFAULT, 1};
}
