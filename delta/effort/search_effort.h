// Effort modes of the search: how much work one diff may spend.
// Mode 0 searches fully; 1 and 2 lower the iteration limit with the size of
// the smaller range; 3 allows a single iteration; 4 runs no search at all and
// reports only the common prefix and suffix around one insert and one delete.
// Lower effort can only cost delta size: the worst this can do is cause
// suboptimal output; it cannot cause incorrect output.
#pragma once

#include <cstdint>

#include "delta/search/diff_search.h"

// The iteration limit the search runs with in `mode`, for the given limit and
// range lengths: mode 0 the limit itself; 1 max (64, m >> 2) and 2 max (16,
// m >> 4) with m the smallest of the three; 3 one; 4 and unknown modes -1.
int32_t effort_iteration_limit(int32_t mode, int32_t iteration_limit, int32_t n, int32_t m);

// Solves the region in effort `mode`: the search's configured limit becomes
// the mode's (effort_iteration_limit), then mode 4 reports trim_only_script
// and every other mode diff_search_solve, on up to `worker_count` threads
// (diff_search_solve_on_threads). Same truth value as diff_search_solve.
bool effort_solve(DiffSearch *search, int32_t mode, int32_t x0, int32_t n, int32_t y0, int32_t m,
                  int32_t worker_count);

// Mode 4's script: the common prefix, all differing new bytes inserted, all
// differing old bytes deleted, then the common suffix. Same truth value as
// diff_search_solve. The worst this can do is cause suboptimal output.
bool trim_only_script(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m);
