#include "delta/effort/search_effort.h"

#include "core/numbers.h"

namespace {

// max (floor, m >> shift), decided on m with its two low bits cleared so that
// every m up to 259 (and any negative m) gets the floor.
int32_t scaled_limit(int32_t m, int32_t floor, int32_t shift) {
    if ((m & ~3) <= EFFORT_SMALL_M_CUTOFF) {
        return floor;
    }
    return m >> shift;
}

} // namespace

int32_t effort_iteration_limit(int32_t mode, int32_t iteration_limit, int32_t n, int32_t m) {
    const int32_t smallest = smaller(smaller(iteration_limit, n), m);
    switch (mode) {
    case EFFORT_MODE_FULL:
        return iteration_limit;
    case EFFORT_MODE_QUARTER:
        return scaled_limit(smallest, EFFORT_QUARTER_FLOOR, EFFORT_QUARTER_SHIFT);
    case EFFORT_MODE_SIXTEENTH:
        return scaled_limit(smallest, EFFORT_SIXTEENTH_FLOOR, EFFORT_SIXTEENTH_SHIFT);
    case EFFORT_MODE_ONE_ITERATION:
        return EFFORT_ONE_ITERATION_LIMIT;
    default:
        return EFFORT_NO_SEARCH_LIMIT;
    }
}

int32_t effort_mode_for_load(int32_t load) {
    if (load < EFFORT_LOAD_QUARTER) {
        return EFFORT_MODE_FULL;
    }
    if (load < EFFORT_LOAD_SIXTEENTH) {
        return EFFORT_MODE_QUARTER;
    }
    if (load < EFFORT_LOAD_ONE_ITERATION) {
        return EFFORT_MODE_SIXTEENTH;
    }
    if (load < EFFORT_LOAD_TRIM_ONLY) {
        return EFFORT_MODE_ONE_ITERATION;
    }
    return EFFORT_MODE_TRIM_ONLY;
}
