// What the middle-snake search does when it makes poor progress or passes its
// iteration limit: lower the limit, then cut the region heuristically.
//
// These run inside the middle-snake loop while the store still holds the values
// of the current iteration i; a = diagonal_reach (i, N) and b = diagonal_reach
// (i, M) give the diagonals of its last passes. Every cut reports (schedules)
// a valid script for the whole region in the order of the new value. The
// worst this can do is cause suboptimal output; it cannot cause incorrect
// output. Every part handed on is smaller than its region in N + M, so the
// fallback always ends.
#pragma once

#include <cstdint>

#include "delta/search/diagonal_store.h"
#include "delta/search/diff_search.h"
#include "delta/search/search_limits.h"

struct SearchPoint {
    int32_t x;
    int32_t y;
};

// Both scans read the slots directly: the store must be prepared for an
// iteration of at least a and b, as it is for the iteration that they reach.
//
// The forward point with the largest x + y (clamped into the region); the
// first one found wins a tie; (0, 0) when none beats it.
SearchPoint best_forward_point(const DiagonalStore *store, int32_t n, int32_t m, int32_t a,
                               int32_t b);
// The backward point with the smallest x + y (clamped into the region); the
// first one found wins a tie; (N, M) when none beats it.
SearchPoint best_backward_point(const DiagonalStore *store, int32_t n, int32_t m, int32_t a,
                                int32_t b);

// Whether the two searches covering `covered` bytes of x + y by iteration i
// made good progress: at least f * i (f = 2 ^ (floor (log4 i) + 1), between
// sqrt i and 2 sqrt i).
bool progress_enough(uint64_t covered, int32_t i);

// The current limit after a progress check that found poor progress.
inline int32_t lowered_limit(int32_t limit) {
    return limit - SEARCH_PROGRESS_PENALTY;
}

// Called every SEARCH_PROGRESS_INTERVAL iterations (search_limits.h): when the
// two best points together made no good progress (progress_enough), lowers
// *limit (lowered_limit) and returns true, and the caller skips this
// iteration's limit test.
bool progress_check(const DiffSearch *search, int32_t i, int32_t n, int32_t m, int32_t a,
                    int32_t b, int32_t *limit);

// Called when iteration i passes the current limit. Reads both best points
// first (the parts reuse the store), then schedules: three parts when the
// forward point lies strictly before the backward one on both sides (the middle
// searched again, split in half, or cut in quarters once the limit is spent),
// else two parts cut at the better point (moved to the middle of the long side
// when it sits near a corner, the parts then getting half the current limit).
// False only when scheduling runs out of memory.
bool fallback_split(DiffSearch *search, const SearchRegion &region, int32_t a, int32_t b,
                    int32_t limit);

// Schedules old 0..sx against new 0..sy (suffix trimmed), then the rest
// (prefix trimmed), both with `limit`.
bool split_at_point(DiffSearch *search, const SearchRegion &region, int32_t sx, int32_t sy,
                    int32_t limit);
