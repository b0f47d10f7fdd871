// What one pass of a middle-snake iteration reads and gives: the region, the
// meeting of the two searches, and the signature every kernel's passes share.
// Below both the kernels (search_passes.h) and the visits they are built from
// (search_pass_visits.h).
#pragma once

#include <cstdint>

#include "delta/search/diagonal_store.h"

// The region of one middle-snake search, as the passes read it.
struct SnakeRegion {
    const uint8_t *old_bytes;
    const uint8_t *new_bytes;
    int32_t n;
    int32_t m;
    int32_t delta;
};

// Where the searches met: the snake from (start, start + k) to (end, end + k).
struct Meeting {
    bool found;
    int32_t start;
    int32_t end;
    int32_t k;
};

// A pass of iteration i over lo, lo + 2, ... hi (diagonals k forward, indices
// j = k + delta backward). The forward overlap test is |j| < i and the snake's
// end at or past the backward value of j; the backward one |k| <= i and the
// snake's start at or before the forward value of k. It runs only when
// `test_overlap` is set.
using SearchPass = Meeting (*)(const SnakeRegion &region, DiagonalStore *store, int32_t i,
                               int32_t lo, int32_t hi, bool test_overlap);
