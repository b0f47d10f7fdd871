// The thread layer's part of a diff's settings (search_settings.h): when a part
// of a split is worth handing to a worker, when a search's iterations run in bands
// over the workers, and how much memory the workers' recordings and grids may hold.
#pragma once

#include <cstdint>

#include "delta/search/search_limits.h"

struct ThreadSettings {
    // Parts are offered when the work they are expected to hold (the square
    // of their expected edits, search_limits.h) is at least this ...
    int64_t min_part_work;
    // ... and when their old length times new length is at least this.
    int64_t min_part_area;
    // The caller's search runs its iterations in bands over the workers when
    // its region's old length times new length is at least this, from this
    // many diagonals per pass on, in bands this many diagonals wide (0: cut
    // from the frontier's width, search_bands.h) ...
    int64_t band_min_area;
    int32_t band_min_width;
    int32_t band_width;
    // Bytes of packed reports and workers' grids the diff may hold per
    // worker started, counted from when a recording grows until it is
    // replayed or given up, and from when grids grow until their search
    // ends. The caller's search may hold as many bytes of grids of its own.
    int64_t memory_per_worker;
    // ... in blocks of at most this many iterations (0: BAND_BLOCK).
    int32_t band_block;
};

inline constexpr ThreadSettings THREAD_SETTINGS_DEFAULT = {
    PARTS_MIN_WORK, PARTS_MIN_AREA, BAND_MIN_AREA, BAND_MIN_WIDTH, 0, PARTS_MEMORY_PER_WORKER,
    BAND_BLOCK};
