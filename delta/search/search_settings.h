// The settings of one diff, filled by the driver and handed down by pointer:
// the search's limits, the effort mode, the worker count, and the thread
// layer's own sub-record. Entries whose arguments are fixed fill it with the
// defaults; tests and benchmarks set its fields.
#pragma once

#include <cstdint>

#include "delta/effort/search_effort.h"
#include "delta/search/search_limits.h"
#include "delta/search/threads/thread_settings.h"

// The region engine of a diff's middle-snake searches (search_ranges.cpp
// resolves it through a table). The delta is the same for every engine.
enum DiffEngine : int32_t {
    DIFF_ENGINE_VISITS = 0,       // the visits of the O(ND) loop (search_steps.h)
    DIFF_ENGINE_BIT_PARALLEL = 1, // dissimilar regions by bit-parallel grids
    DIFF_ENGINE_COUNT = 2,
};

// The bit-parallel engine's own settings (bit_parallel_engine.h).
struct GridSettings {
    // Bytes one search's grids may take; a worker's grids also count against
    // the diff's budget for workers (threads.memory_per_worker).
    int64_t memory_allowance;
};

// What one diff did, for tests and benchmarks: the diff fills the record its
// settings point to (zeroed first), so two diffs at once keep apart.
struct DiffStatistics {
    int64_t threads_started;
    int64_t parts_solved_by_workers;
    int64_t iterations_split; // the caller's wide iterations run in bands over the workers
    int64_t band_blocks;      // the blocks they ran in,
    int64_t band_blocks_met;  // of which run again up to a meeting
    int64_t band_wait_ns;     // the searching threads waited for the others' bands
    // Diagonals the bands' passes covered, by thread (0 the searching one,
    // then the workers as they joined a search's bands; the last holds the rest).
    int64_t band_visits[BAND_TALLY_THREADS];
    int64_t grid_searches;    // middle-snake searches decided from grids, on every thread
    int64_t growths_refused;  // recordings' and workers' grids' growths past the budget
    int64_t peak_held;        // the most bytes of recordings and workers' grids held at once
};

struct DiffSettings {
    int32_t store_limit;     // the diagonal store's limit
    int32_t iteration_limit; // the configured limit of every middle-snake search
    int32_t effort_mode;     // EffortMode; a monitor's load replaces it
    // Threads the diff may run, the caller's included: 0 = every usable CPU,
    // 1 = the caller's thread alone. The delta is the same for every count.
    int32_t worker_count;
    ThreadSettings threads;
    int32_t engine; // DiffEngine; another value runs the visits
    GridSettings grids;
    DiffStatistics *statistics; // null: none kept
};

// A plain diff's settings: the default limits, effort mode 0, every usable CPU,
// the bit-parallel engine (its rule leaves similar values to the visits).
inline DiffSettings diff_settings_default() {
    return DiffSettings{SEARCH_DEFAULT_STORE_LIMIT,
                        SEARCH_DEFAULT_ITERATION_LIMIT,
                        EFFORT_MODE_FULL,
                        0,
                        THREAD_SETTINGS_DEFAULT,
                        DIFF_ENGINE_BIT_PARALLEL,
                        GridSettings{PARTS_MEMORY_PER_WORKER},
                        nullptr};
}
