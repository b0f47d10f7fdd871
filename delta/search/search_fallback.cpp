#include "delta/search/search_fallback.h"

#include "core/numbers.h"
#include "delta/search/search_limits.h"

namespace {

// A part of the fallback's cuts: as dissimilar as its region.
SearchTask dissimilar(const SearchTask &task) {
    return expecting(task, EDITS_OF_DISSIMILAR);
}

// The quarter cut of a middle of dx old and dy new bytes from (x, y), used
// once the limit is spent: the first quarter of both sides is replaced, the
// central halves are solved with the configured limit, the rest replaced.
bool schedule_quarter_cut(DiffSearch *search, int32_t x, int32_t dx, int32_t y, int32_t dy) {
    int32_t qx = dx / 4;
    int32_t qy = dy / 4;
    int32_t hx = dx / 2;
    int32_t hy = dy / 2;
    diff_search_notify(search, SEARCH_EVENT_QUARTER_CUT, dx, dy);
    return diff_search_push(search, delete_task()) &&
           diff_search_push(search, insert_task(y + qy + hy, dy - qy - hy)) &&
           diff_search_push(search, dissimilar(solve_task(SearchRegion{x + qx, hx, y + qy, hy}))) &&
           diff_search_push(search, delete_task()) && diff_search_push(search, insert_task(y, qy));
}

// The middle between the two best points, dx old and dy new bytes from (x, y).
bool schedule_middle(DiffSearch *search, int32_t n, int32_t x, int32_t dx, int32_t y, int32_t dy,
                     int32_t limit) {
    int64_t area = int64_t{dx} * dy;
    int64_t area_bound = int64_t{n} * n / 2 + SEARCH_RETRY_AREA_BIAS;
    if (smaller(dx, dy) >= SEARCH_RETRY_MIN_SIDE && area < area_bound) {
        return diff_search_push(search,
                                dissimilar(middle_snake_task(SearchRegion{x, dx, y, dy},
                                                             larger(limit, SEARCH_RETRY_MIN_LIMIT))));
    }
    if (limit > 0) {
        return split_at_point(search, SearchRegion{x, dx, y, dy}, dx / 2, dy / 2, limit / 2);
    }
    return schedule_quarter_cut(search, x, dx, y, dy);
}

// True when the cut coordinate lies within 1/SEARCH_CORNER_FRACTION of either
// end of the side. The product is 32-bit arithmetic, wrapping as such for
// sides beyond 256 MiB.
bool near_end(int32_t cut, int32_t length) {
    uint32_t scaled = static_cast<uint32_t>(SEARCH_CORNER_FRACTION) *
                      static_cast<uint32_t>(smaller(cut, length - cut));
    return static_cast<int32_t>(scaled) <= length;
}

// x of a diagonal k's value clamped into the region, forward and backward.
int32_t forward_x(int32_t value, int32_t k, int32_t n, int32_t m) {
    return smaller(smaller(value, n), m - k);
}

int32_t backward_x(int32_t value, int32_t k) {
    return larger(larger(value, 0), -k);
}

// x + y of the point (x, x + k), wrapping as wrapping_add32.
int32_t point_sum(int32_t x, int32_t k) {
    return wrapping_add32(wrapping_add32(x, x), k);
}

} // namespace

// Each scan first finds the best sum in a branch-free loop, which the compiler
// vectorizes, then walks to the first diagonal that reaches it: the progress
// check runs over every diagonal and cost several per cent of a search when it
// kept the best point as it went.
SearchPoint best_forward_point(const DiagonalStore *store, int32_t n, int32_t m, int32_t a,
                               int32_t b) {
    const int32_t *lane = store_lane(store, STORE_FORWARD, -a);
    int32_t best = 0; // the sum of (0, 0)
    for (int32_t k = -a; k <= b; k += 2) {
        best = larger(best, point_sum(forward_x(lane[k >> 1], k, n, m), k));
    }
    if (best == 0) {
        return SearchPoint{0, 0};
    }
    int32_t k = -a;
    while (point_sum(forward_x(lane[k >> 1], k, n, m), k) != best) {
        k += 2;
    }
    int32_t x = forward_x(lane[k >> 1], k, n, m);
    return SearchPoint{x, x + k};
}

SearchPoint best_backward_point(const DiagonalStore *store, int32_t n, int32_t m, int32_t a,
                                int32_t b) {
    const int32_t delta = n - m;
    const int32_t *lane = store_lane(store, STORE_BACKWARD, -b);
    const int32_t start = wrapping_add32(n, m);
    int32_t best = start;
    for (int32_t j = -b; j <= a; j += 2) {
        best = smaller(best, point_sum(backward_x(lane[j >> 1], j - delta), j - delta));
    }
    if (best == start) {
        return SearchPoint{n, m};
    }
    int32_t j = -b;
    while (point_sum(backward_x(lane[j >> 1], j - delta), j - delta) != best) {
        j += 2;
    }
    int32_t k = j - delta;
    int32_t x = backward_x(lane[j >> 1], k);
    return SearchPoint{x, x + k};
}

bool progress_enough(uint64_t covered, int32_t i) {
    uint64_t factor = 1;
    for (uint32_t rest = static_cast<uint32_t>(i); rest != 0; rest >>= 2) {
        factor *= 2;
    }
    return covered >= factor * static_cast<uint32_t>(i);
}

bool progress_check(const DiffSearch *search, int32_t i, int32_t n, int32_t m, int32_t a,
                    int32_t b, int32_t *limit) {
    SearchPoint forward = best_forward_point(search->store, n, m, a, b);
    SearchPoint backward = best_backward_point(search->store, n, m, a, b);
    uint32_t behind = static_cast<uint32_t>(n) + static_cast<uint32_t>(m) -
                      static_cast<uint32_t>(backward.x) - static_cast<uint32_t>(backward.y);
    uint32_t ahead = static_cast<uint32_t>(forward.x) + static_cast<uint32_t>(forward.y);
    uint64_t covered = uint64_t{behind} + uint64_t{ahead};
    if (!progress_enough(covered, i)) {
        *limit = lowered_limit(*limit);
        return true;
    }
    return false;
}

bool fallback_split(DiffSearch *search, const SearchRegion &region, int32_t a, int32_t b,
                    int32_t limit) {
    const int32_t x0 = region.x0;
    const int32_t n = region.n;
    const int32_t y0 = region.y0;
    const int32_t m = region.m;
    SearchPoint forward = best_forward_point(search->store, n, m, a, b);
    SearchPoint backward = best_backward_point(search->store, n, m, a, b);
    int32_t configured = search->iteration_limit;
    if (forward.x < backward.x && forward.y < backward.y) {
        // Pushed in reverse: before, middle, after.
        const SearchRegion after{x0 + backward.x, n - backward.x, y0 + backward.y,
                                 m - backward.y};
        const SearchRegion before{x0, forward.x, y0, forward.y};
        return diff_search_push(search, dissimilar(trim_prefix_task(after, configured))) &&
               schedule_middle(search, n, x0 + forward.x, backward.x - forward.x, y0 + forward.y,
                               backward.y - forward.y, limit) &&
               diff_search_push(search, dissimilar(trim_suffix_task(before, configured)));
    }
    SearchPoint cut =
        wrapping_add32(n - backward.x, m - backward.y) > wrapping_add32(forward.x, forward.y)
            ? backward
            : forward;
    int32_t part_limit = configured;
    if (n > m) {
        if ((cut.y == 0 || cut.y == m) && near_end(cut.x, n)) {
            cut.x = n / 2;
            part_limit = limit / 2;
        }
    } else if ((cut.x == 0 || cut.x == n) && near_end(cut.y, m)) {
        cut.y = m / 2;
        part_limit = limit / 2;
    }
    return split_at_point(search, region, cut.x, cut.y, part_limit);
}

bool split_at_point(DiffSearch *search, const SearchRegion &region, int32_t sx, int32_t sy,
                    int32_t limit) {
    const SearchRegion &r = region;
    const SearchRegion after{r.x0 + sx, r.n - sx, r.y0 + sy, r.m - sy};
    const SearchRegion before{r.x0, sx, r.y0, sy};
    return diff_search_push(search, dissimilar(trim_prefix_task(after, limit))) &&
           diff_search_push(search, dissimilar(trim_suffix_task(before, limit)));
}
