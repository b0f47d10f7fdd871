// GridPair: a search's two grids of a region (forward, and on the reversed
// bytes), kept from region to region so that their arrays are reused, with
// the bytes they hold counted against a memory budget. The budget is a
// worker's share of its diff's (search_threads.h) or null; `reserved` is
// what the arrays hold, reserved before they grow and given back when they
// shrink or the pair is freed.
#pragma once

#include <cstdint>

#include "core/memory_budget.h"
#include "delta/search/bit_parallel/lcs_grid.h"

struct GridPair {
    LcsGrid *forward;
    LcsGrid *backward;
    MemoryBudget *budget;
    int64_t reserved;
};

// An empty pair drawing on `budget` (null: no budget); null when memory runs out.
GridPair *grid_pair_new(MemoryBudget *budget);
void grid_pair_free(GridPair *pair);

enum GridBuild {
    GRIDS_BUILT,
    GRIDS_REFUSED, // past the allowance or the budget: the grids are as they were
    GRIDS_LOST,    // no memory: the grids are gone
};

// Both grids of a[0..n) against b[0..m), cells up to x + y = sum_limit and
// bounds up to distance_limit, when their arrays then hold at most `allowance`
// bytes and the budget has the growth.
GridBuild grid_pair_build(GridPair *pair, int64_t allowance, const uint8_t *a, int32_t n,
                          const uint8_t *b, int32_t m, int32_t sum_limit, int32_t distance_limit);
