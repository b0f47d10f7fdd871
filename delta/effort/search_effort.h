// The effort mode table: how much work one diff may spend, and which load of
// the effort monitor picks which mode. The modes are named here, their numbers
// with the search's other limits (search_limits.h); the search reads the limit
// of its mode, the driver the mode of a load.
//
// Mode 0 searches fully; 1 and 2 lower the iteration limit with the size of
// the smaller range; 3 allows a single iteration; 4 runs no search at all and
// reports only the common prefix and suffix around one insert and one delete.
// Lower effort can only cost delta size, as the fallback's cuts can
// (search_fallback.h): the script stays valid in every mode.
#pragma once

#include <cstdint>

#include "delta/search/search_limits.h"

enum EffortMode : int32_t {
    EFFORT_MODE_FULL = 0,          // the configured iteration limit
    EFFORT_MODE_QUARTER = 1,       // max (EFFORT_QUARTER_FLOOR, m >> 2)
    EFFORT_MODE_SIXTEENTH = 2,     // max (EFFORT_SIXTEENTH_FLOOR, m >> 4)
    EFFORT_MODE_ONE_ITERATION = 3, // one iteration, then the fallback cuts
    EFFORT_MODE_TRIM_ONLY = 4,     // no search: prefix, suffix, one insert and one delete
};

// The iteration limit the search runs with in `mode`, for the given limit and
// range lengths: mode 0 the limit itself; 1 max (64, m >> 2) and 2 max (16,
// m >> 4) with m the smallest of the three; 3 one; 4 and unknown modes -1.
int32_t effort_iteration_limit(int32_t mode, int32_t iteration_limit, int32_t n, int32_t m);

// Mode 0 to 4 for a load value.
int32_t effort_mode_for_load(int32_t load);
