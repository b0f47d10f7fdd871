#include "delta/effort/search_effort.h"

#include "delta/search/search_limits.h"
#include "delta/search/search_parts.h"
#include "delta/search/search_steps.h"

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
    int32_t smallest = iteration_limit;
    smallest = n < smallest ? n : smallest;
    smallest = m < smallest ? m : smallest;
    switch (mode) {
    case EFFORT_MODE_FULL:
        return iteration_limit;
    case 1:
        return scaled_limit(smallest, EFFORT_MODE1_FLOOR, EFFORT_MODE1_SHIFT);
    case 2:
        return scaled_limit(smallest, EFFORT_MODE2_FLOOR, EFFORT_MODE2_SHIFT);
    case 3:
        return EFFORT_MODE3_LIMIT;
    default:
        return EFFORT_NO_SEARCH_LIMIT;
    }
}

bool trim_only_script(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m) {
    int32_t p = common_prefix_length(search, x0, n, y0, m);
    if (!diff_search_report_match(search, x0, p)) {
        return false;
    }
    int32_t g = common_suffix_start(search, x0, n, y0, m, p);
    int32_t new_suffix_start = g - (n - m);
    bool middle_reported;
    if (p == g) {
        middle_reported = diff_search_report_insert(search, y0 + p, new_suffix_start - p);
    } else if (p == new_suffix_start) {
        middle_reported = diff_search_report_delete(search);
    } else {
        middle_reported = diff_search_report_insert(search, y0 + p, new_suffix_start - p) &&
                          diff_search_report_delete(search);
    }
    return middle_reported && diff_search_report_match(search, x0 + g, n - g);
}

bool effort_solve(DiffSearch *search, int32_t mode, int32_t x0, int32_t n, int32_t y0, int32_t m,
                  int32_t worker_count) {
    search->iteration_limit = effort_iteration_limit(mode, search->iteration_limit, n, m);
    return mode == EFFORT_MODE_TRIM_ONLY
               ? trim_only_script(search, x0, n, y0, m)
               : diff_search_solve_on_threads(search, x0, n, y0, m, worker_count);
}
