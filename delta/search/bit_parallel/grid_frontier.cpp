#include "delta/search/bit_parallel/grid_frontier.h"

#include "delta/search/search_limits.h"

namespace {

// The largest x in [lo, hi] with fits(x), given fits(lo) and that fits
// holds on a prefix of the range.
template <typename Fits> QM_TARGET_POPCNT int32_t last_fitting(int32_t lo, int32_t hi, Fits fits) {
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
QM_TARGET_POPCNT int32_t last_fitting_near(int32_t lo, int32_t hi, int32_t guess, Fits fits) {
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

int32_t least(int32_t a, int32_t b) {
    return a < b ? a : b;
}

} // namespace

QM_TARGET_POPCNT int32_t grid_furthest(const LcsGrid *grid, int32_t k, int32_t t, int32_t guess) {
    const int32_t n = grid->n;
    const int32_t m = grid->m;
    const int32_t first = k < 0 ? -k : 0;
    const int32_t last = least(n, m - k);
    auto on_diagonal = [&](int32_t x) QM_TARGET_POPCNT { return lcs_grid_distance(grid, x, x + k) <= t; };
    // Past the sum limit nothing is within t.
    const int32_t computed = (grid->sum_limit - k) / 2;
    if (computed < last || !on_diagonal(last)) {
        return last_fitting_near(first, least(computed, last), guess, on_diagonal);
    }
    if (last < n) {
        // Leaves through the top row y = m.
        auto on_top = [&](int32_t x) QM_TARGET_POPCNT { return lcs_grid_distance(grid, x, m) + x + k - m <= t; };
        const int32_t top_computed = grid->sum_limit - m;
        if (top_computed < n || !on_top(n)) {
            return last_fitting(last, least(top_computed, n), on_top);
        }
    } else if (last + k < m) {
        // Leaves through the right column x = n; y is searched.
        auto on_right = [&](int32_t y) QM_TARGET_POPCNT { return lcs_grid_distance(grid, n, y) + y - k - n <= t; };
        const int32_t right_computed = grid->sum_limit - n;
        if (right_computed < m || !on_right(m)) {
            return last_fitting(last + k, least(right_computed, m), on_right) - k;
        }
    }
    // Past the corner every step is an edit: D(n, m) + (x - n) + (x + k - m).
    const int64_t twice = int64_t{t} - lcs_grid_distance(grid, n, m) + n + m - k;
    return static_cast<int32_t>(twice / 2);
}

int32_t last_visit(int32_t d, int32_t t, int32_t n, int32_t m) {
    if (d < -n || d > m) {
        return -1;
    }
    int32_t i = t - ((t - d) & 1);
    // Past a side's length the reach reflects: 2 n + d and 2 m - d are the last
    // iterations that still reach d.
    i = least(i, 2 * n + d);
    i = least(i, 2 * m - d);
    const int32_t away = d < 0 ? -d : d;
    return i >= away ? i : -1;
}

QM_TARGET_POPCNT void grid_fill_store(const LcsGrid *forward, const LcsGrid *backward, DiagonalStore *store,
                     int32_t t) {
    const int32_t n = forward->n;
    const int32_t m = forward->m;
    const int32_t reach = t + 1 + STORE_REACH_BEYOND_ITERATION;
    // Each value is sought near the last one of its direction.
    int32_t forward_guess = -1;
    int32_t backward_guess = -1;
    for (int32_t d = -reach; d <= reach; ++d) {
        const int32_t forward_at = last_visit(d, t, n, m);
        int32_t value = STORE_FORWARD_UNSET;
        if (forward_at >= 0) {
            value = grid_furthest(forward, d, forward_at, forward_guess);
            forward_guess = value;
        }
        forward_set(store, d, value);
        // Backward index d is diagonal -d of the reversed grid.
        const int32_t backward_at = last_visit(-d, t, n, m);
        value = STORE_BACKWARD_UNSET;
        if (backward_at >= 0) {
            const int32_t reversed = grid_furthest(backward, -d, backward_at, backward_guess);
            backward_guess = reversed;
            value = n - reversed;
        }
        backward_set(store, d, value);
    }
}
