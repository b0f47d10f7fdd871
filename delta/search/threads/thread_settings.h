// The thread layer's part of a diff's settings (search_settings.h): when a part
// of a split is worth handing to a worker.
#pragma once

#include <cstdint>

#include "delta/search/search_limits.h"

struct ThreadSettings {
    // Parts are offered when the work they are expected to hold (the square
    // of their expected edits, search_limits.h) is at least this ...
    int64_t min_part_work;
    // ... and when their old length times new length is at least this.
    int64_t min_part_area;
};

inline constexpr ThreadSettings THREAD_SETTINGS_DEFAULT = {PARTS_MIN_WORK,
                                                           PARTS_MIN_AREA};
