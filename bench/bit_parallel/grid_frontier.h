// What the search's store holds, read off an LcsGrid instead of visited.
//
// A forward value of diagonal k after iteration t is the furthest x on k whose
// distance from (0, 0) is at most t, in the grid extended past the region's
// end by bytes that match nothing: there D(x, y) = D(n, y) + (x - n) right of
// the region, D(x, m) + (y - m) above it and D(n, m) + both beyond the corner.
// That extension is why a value may lie outside the region, as the store keeps
// it unclamped. A backward value is the same on the grid of the reversed
// bytes, with index j as diagonal -j and x counted from the end.
//
// The distance never decreases along a diagonal (nor D(x, m) + x along the
// top row, D(n, y) + y along the right column), so each value is a binary
// search over D. The pass bounds decide which iteration last wrote a slot:
// diagonals near a short side stop being visited once the reach reflects.
#pragma once

#include <cstdint>

#include "bit_parallel/lcs_grid.h"

// The largest x in [lo, hi] with fits(x), given fits(lo) and that fits
// holds on a prefix of the range.
template <typename Fits> int32_t last_fitting(int32_t lo, int32_t hi, Fits fits) {
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo + 1) / 2;
        if (fits(mid)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

// As last_fitting, starting from a guess: steps out from `guess` by doubling
// strides, then halves the bracket found. Neighbouring diagonals' values lie
// close together, so a guess from the last one takes a few probes, not log n.
template <typename Fits>
int32_t last_fitting_near(int32_t lo, int32_t hi, int32_t guess, Fits fits) {
    if (guess <= lo || guess > hi) {
        return last_fitting(lo, hi, fits);
    }
    int32_t stride = 1;
    if (fits(guess)) {
        lo = guess;
        while (lo < hi) {
            const int32_t next = hi - lo > stride ? lo + stride : hi;
            if (!fits(next)) {
                hi = next - 1;
                break;
            }
            lo = next;
            stride *= 2;
        }
        return last_fitting(lo, hi, fits);
    }
    hi = guess - 1;
    while (lo < hi) {
        const int32_t next = hi - lo > stride ? hi - stride : lo;
        if (fits(next)) {
            lo = next;
            break;
        }
        hi = next - 1;
        stride *= 2;
    }
    return last_fitting(lo, hi, fits);
}

// The furthest x on diagonal k with extended distance at most t; needs
// -n <= k <= m and |k| <= t (the diagonal's first point then fits), and that
// no cell past the grid's sum limit is within t (the caller's bound shows it).
inline int32_t grid_furthest(const LcsGrid *grid, int32_t k, int32_t t, int32_t guess) {
    const int32_t n = grid->n;
    const int32_t m = grid->m;
    const int32_t first = k < 0 ? -k : 0;
    const int32_t last = n < m - k ? n : m - k;
    auto on_diagonal = [&](int32_t x) { return lcs_grid_distance(grid, x, x + k) <= t; };
    // Past the sum limit nothing is within t.
    const int32_t computed = (grid->sum_limit - k) / 2;
    if (computed < last || !on_diagonal(last)) {
        return last_fitting_near(first, computed < last ? computed : last, guess, on_diagonal);
    }
    if (last < n) {
        // Leaves through the top row y = m.
        auto on_top = [&](int32_t x) { return lcs_grid_distance(grid, x, m) + x + k - m <= t; };
        const int32_t top_computed = grid->sum_limit - m;
        if (top_computed < n || !on_top(n)) {
            return last_fitting(last, top_computed < n ? top_computed : n, on_top);
        }
    } else if (last + k < m) {
        // Leaves through the right column x = n; y is searched.
        auto on_right = [&](int32_t y) { return lcs_grid_distance(grid, n, y) + y - k - n <= t; };
        const int32_t right_computed = grid->sum_limit - n;
        if (right_computed < m || !on_right(m)) {
            return last_fitting(last + k, right_computed < m ? right_computed : m, on_right) - k;
        }
    }
    // Past the corner every step is an edit: D(n, m) + (x - n) + (x + k - m).
    const int64_t twice = int64_t{t} - lcs_grid_distance(grid, n, m) + n + m - k;
    return static_cast<int32_t>(twice / 2);
}

// The iteration (at most t) in which the pass over a side pair (n, m) last
// visited diagonal d, or -1 when it never did. The start value of diagonal 0
// counts as iteration 0.
inline int32_t last_visit(int32_t d, int32_t t, int32_t n, int32_t m) {
    if (d < -n || d > m) {
        return -1;
    }
    int32_t i = t - ((t - d) & 1);
    // Past a side's length the reach reflects: 2 n + d and 2 m - d are the last
    // iterations that still reach d.
    const int32_t old_end = 2 * n + d;
    const int32_t new_end = 2 * m - d;
    i = i < old_end ? i : old_end;
    i = i < new_end ? i : new_end;
    const int32_t away = d < 0 ? -d : d;
    return i >= away ? i : -1;
}
