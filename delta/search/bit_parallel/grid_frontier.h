// What the search's store holds, read off a pair of LcsGrids instead of
// visited.
//
// A forward value of diagonal k after iteration t is the furthest x on k whose
// distance from (0, 0) is at most t, in the grid extended past the region's
// end by bytes that match nothing: there D(x, y) = D(n, y) + (x - n) right of
// the region, D(x, m) + (y - m) above it and D(n, m) + both beyond the corner.
// That extension is why a value may lie outside the region, as the store keeps
// it unclamped (a value computed from a neighbour that reached the end keeps
// growing by one edit per step, with an empty snake). A backward value is the
// same on the grid of the reversed bytes, with index j as diagonal -j and x
// counted from the end.
//
// The distance never decreases along a diagonal (nor D(x, m) + x along the
// top row, D(n, y) + y along the right column), so each value is a search
// over D. The pass bounds decide which iteration last wrote a slot:
// diagonals near a short side stop being visited once the reach reflects.
#pragma once

#include <cstdint>

#include "delta/search/bit_parallel/lcs_grid.h"
#include "delta/search/diagonal_store.h"

// The furthest x on diagonal k with extended distance at most t, sought near
// `guess`; needs -n <= k <= m and |k| <= t (the diagonal's first point then
// fits), and that no cell past the grid's sum limit is within t.
QM_TARGET_POPCNT int32_t grid_furthest(const LcsGrid *grid, int32_t k, int32_t t, int32_t guess);

// The iteration (at most t) in which the pass over a side pair (n, m) last
// visited diagonal d, or -1 when it never did. The start value of diagonal 0
// counts as iteration 0.
int32_t last_visit(int32_t d, int32_t t, int32_t n, int32_t m);

// The store as the visits leave it after iteration t, for a store prepared
// for t + 1, from the grids of the region forward and reversed.
QM_TARGET_POPCNT void grid_fill_store(const LcsGrid *forward, const LcsGrid *backward, DiagonalStore *store,
                     int32_t t);
