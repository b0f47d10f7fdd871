// The thread layer's part of a diff's settings (search_settings.h): when a part
// of a split is worth handing to a worker, and how much memory the workers'
// recordings may hold.
#pragma once

#include <cstdint>

#include "delta/search/search_limits.h"

struct ThreadSettings {
    // Parts are offered from splits decided at this iteration or later (or by
    // a fallback) ...
    int32_t min_split_iteration;
    // ... and when their old length times new length is at least this.
    int64_t min_part_area;
    // Bytes of packed reports the diff may hold per worker started, counted
    // from when a recording grows until it is replayed or given up.
    int64_t memory_per_worker;
};

inline constexpr ThreadSettings THREAD_SETTINGS_DEFAULT = {
    PARTS_MIN_SPLIT_ITERATION, PARTS_MIN_AREA, PARTS_MEMORY_PER_WORKER};
