#include "delta/search/search_steps.h"

#include "core/numbers.h"
#include "delta/search/kernels/small_region_passes.h"
#include "delta/search/search_compare.h"
#include "delta/search/search_fallback.h"
#include "delta/search/search_limits.h"
#include "delta/search/snake_record.h"

namespace {

const uint8_t *old_bytes(const DiffSearch *search, int32_t x0) {
    return search->old_view->data + x0;
}

const uint8_t *new_bytes(const DiffSearch *search, int32_t y0) {
    return search->new_view->data + y0;
}

// Reports the region's common prefix as one match: its length, or -1 when the
// report refused.
int32_t trim_prefix(DiffSearch *search, const SearchTask &task) {
    const int32_t p = common_prefix_length(search, task.x0, task.n, task.y0, task.m);
    return diff_search_report_match(search, task.x0, p) ? p : -1;
}

// solve_trimming_suffix with the middle settled by `rule`.
bool trim_suffix(DiffSearch *search, const SearchTask &task, MiddleRule rule) {
    int32_t g = common_suffix_start(search, task.x0, task.n, task.y0, task.m, task.e);
    int32_t new_suffix_start = g - (task.n - task.m);
    if (!diff_search_push(search, match_task(task.x0 + g, task.n - g))) {
        return false;
    }
    if (task.e == g) {
        return diff_search_report_insert(search, task.y0 + task.e, new_suffix_start - task.e);
    }
    if (task.e == new_suffix_start) {
        return diff_search_report_delete(search);
    }
    if (rule == MIDDLE_REPLACED) {
        return diff_search_report_insert(search, task.y0 + task.e, new_suffix_start - task.e) &&
               diff_search_report_delete(search);
    }
    return diff_search_decide(search, task.x0 + task.e, g - task.e, task.y0 + task.e,
                              new_suffix_start - task.e, task.limit);
}

// Regions with a side below this many bytes take narrow_middle_snake.
constexpr int32_t NARROW_REGION_SIDE = 64;

// find_middle_snake for a region with a short side, whose passes cover at most
// twice that side in diagonals, with what an iteration pays around them cut
// down: the passes of small_region_passes.h inlined, the test's owner fixed
// per instance, and the store stepped through lane pointers, growing only
// when its lanes run out. The iterations, the meeting, the checks, the
// fallback, the store's refusal and its growth are those of the loop in
// find_middle_snake.
template <bool kForwardTests>
bool narrow_middle_snake(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                         int32_t limit) {
    DiagonalStore *store = search->store;
    // A store covers iteration 1 from its creation on.
    uint32_t ready = diagonal_store_ready(store);
    StoreLanes lanes = store_lanes(store);
    // Iteration i reads the neighbours up to i + 1 away: distance i + 2 is
    // unset before iteration i + 1.
    unset_distance(lanes, 1);
    unset_distance(lanes, 2);
    lanes.forward[0][0] = 0;
    lanes.backward[0][0] = n;
    const SnakeRegion region{old_bytes(search, x0), new_bytes(search, y0), n, m, n - m};
    for (int32_t i = 1;; ++i) {
        const int32_t reach_old = diagonal_reach(i, n);
        const int32_t reach_new = diagonal_reach(i, m);
        Meeting meeting =
            small_forward_pass<kForwardTests>(region, lanes, i, -reach_old, reach_new);
        if (!meeting.found) {
            meeting = small_backward_pass<!kForwardTests>(region, lanes, i, -reach_new, reach_old);
        }
        if (meeting.found) {
            return split_at_meeting(search, x0, n, y0, m, i, limit, meeting);
        }
        if (passes_limit(search, i, n, m, reach_old, reach_new, &limit, nullptr)) {
            return fall_back(search, x0, n, y0, m, i, reach_old, reach_new, limit);
        }
        const uint32_t next = static_cast<uint32_t>(i) + 1u;
        if (diff_search_stopped(search) || next > store->max_iteration) {
            return false;
        }
        if (next > ready) {
            if (!diagonal_store_reserve(store, next)) {
                return false;
            }
            ready = diagonal_store_ready(store);
            lanes = store_lanes(store);
        }
        unset_distance(lanes, i + 2);
    }
}

bool visits_decide(void *, DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                   int32_t limit) {
    return find_middle_snake(search, x0, n, y0, m, limit);
}

} // namespace

bool split_at_meeting(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t i,
                      int32_t limit, const Meeting &meeting) {
    search->split_iteration = i;
    diff_search_notify(search, SEARCH_EVENT_MEET, i, limit);
    return split_at_snake(search, x0, n, y0, m, meeting.start, meeting.end, meeting.k);
}

bool passes_limit(const DiffSearch *search, int32_t i, int32_t n, int32_t m, int32_t reach_old,
                  int32_t reach_new, int32_t *limit, SnakeRecord *record) {
    bool lowered = false;
    if (i % SEARCH_PROGRESS_INTERVAL == 0) {
        lowered = progress_check(search, i, n, m, reach_old, reach_new, limit);
        snake_record_check(record, i, lowered, *limit);
    }
    return !lowered && i > *limit;
}

bool fall_back(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t i,
               int32_t reach_old, int32_t reach_new, int32_t limit) {
    search->split_iteration = SPLIT_AFTER_FALLBACK;
    diff_search_notify(search, SEARCH_EVENT_FALLBACK, i, limit);
    return fallback_split(search, x0, n, y0, m, reach_old, reach_new, limit);
}

RegionEngine visits_engine() {
    return RegionEngine{visits_decide, nullptr};
}

bool solve_trimming_suffix(DiffSearch *search, const SearchTask &task) {
    return trim_suffix(search, task, MIDDLE_SEARCHED);
}

bool solve_region(DiffSearch *search, const SearchTask &task, MiddleRule rule) {
    const int32_t p = trim_prefix(search, task);
    if (p < 0) {
        return false;
    }
    SearchTask rest = task;
    rest.e = p;
    rest.limit = search->iteration_limit;
    return trim_suffix(search, rest, rule);
}

bool solve_trimming_prefix(DiffSearch *search, const SearchTask &task) {
    const int32_t f = trim_prefix(search, task);
    if (f < 0) {
        return false;
    }
    if (f == task.n) {
        return diff_search_report_insert(search, task.y0 + f, task.m - f);
    }
    if (f == task.m) {
        return diff_search_report_delete(search);
    }
    return diff_search_decide(search, task.x0 + f, task.n - f, task.y0 + f, task.m - f,
                              task.limit);
}

int32_t common_prefix_length(const DiffSearch *search, int32_t x0, int32_t n, int32_t y0,
                             int32_t m) {
    int32_t limit = smaller(n, m);
    if (limit <= 0) {
        return 0;
    }
    return long_equal_run_forward(old_bytes(search, x0), new_bytes(search, y0), limit);
}

int32_t common_suffix_start(const DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                            int32_t e) {
    int32_t delta = n - m;
    int32_t floor = larger(delta, 0) + e;
    if (n <= floor) {
        return n;
    }
    return n - long_equal_run_backward(old_bytes(search, x0 + n), new_bytes(search, y0 + m),
                                       n - floor);
}

bool split_at_snake(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t s,
                    int32_t e, int32_t k) {
    const int32_t limit = search->iteration_limit;
    return diff_search_push(search,
                            trim_prefix_task(x0 + e, n - e, y0 + e + k, m - e - k, limit)) &&
           diff_search_push(search, match_task(x0 + s, e - s)) &&
           diff_search_push(search, trim_suffix_task(x0, s, y0, s + k, limit));
}

bool find_middle_snake(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                       int32_t limit) {
    if (smaller(n, m) < NARROW_REGION_SIDE) {
        const bool forward_tests = ((static_cast<uint32_t>(n - m) & SEARCH_FORWARD_OVERLAP_BITS) ==
                                    SEARCH_FORWARD_OVERLAP_BITS);
        return forward_tests ? narrow_middle_snake<true>(search, x0, n, y0, m, limit)
                             : narrow_middle_snake<false>(search, x0, n, y0, m, limit);
    }
    return middle_snake_start(search, n) &&
           middle_snake_from(search, x0, n, y0, m, limit, 1, INT32_MAX, nullptr);
}

bool middle_snake_start(DiffSearch *search, int32_t n) {
    if (!diagonal_store_reset(search->store, 1)) {
        return false;
    }
    forward_set(search->store, 0, 0);
    backward_set(search->store, 0, n);
    return true;
}

bool middle_snake_from(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                       int32_t limit, int32_t first, int32_t last, SnakeRecord *record) {
    bool decided = false;
    // Only a search run to its end may go over the threads.
    if (last == INT32_MAX && diff_search_spread(search, x0, n, y0, m, limit, first, &decided)) {
        snake_record_end(record, SNAKE_SPREAD, first, limit);
        return decided;
    }
    DiagonalStore *store = search->store;
    const SearchKernel *kernel = search->kernel;
    const SnakeRegion region{old_bytes(search, x0), new_bytes(search, y0), n, m, n - m};
    const bool forward_overlap = (static_cast<uint32_t>(region.delta) &
                                  SEARCH_FORWARD_OVERLAP_BITS) == SEARCH_FORWARD_OVERLAP_BITS;

    for (int32_t i = first; i <= last; ++i) {
        // Every slot read or written below lies inside the array: the store
        // was prepared for iteration i (see diagonal_store.h).
        const int32_t reach_old = diagonal_reach(i, n);
        const int32_t reach_new = diagonal_reach(i, m);
        Meeting meeting =
            kernel->forward(region, store, i, -reach_old, reach_new, forward_overlap);
        int32_t pass = 0;
        if (!meeting.found) {
            meeting = kernel->backward(region, store, i, -reach_new, reach_old, !forward_overlap);
            pass = 1;
        }
        if (meeting.found) {
            snake_record_meeting(record, i, pass, limit, meeting);
            return split_at_meeting(search, x0, n, y0, m, i, limit, meeting);
        }
        if (passes_limit(search, i, n, m, reach_old, reach_new, &limit, record)) {
            snake_record_fallback(record, store, n, m, i, reach_old, reach_new, limit);
            return fall_back(search, x0, n, y0, m, i, reach_old, reach_new, limit);
        }
        if (diff_search_stopped(search) ||
            !diagonal_store_advance(store, static_cast<uint32_t>(i) + 1u)) {
            snake_record_end(record, SNAKE_STOPPED, i, limit);
            return false;
        }
    }
    snake_record_end(record, SNAKE_UNDECIDED, last, limit);
    return true;
}

bool snake_by_visits(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                     int32_t limit, SnakeRecord *record) {
    *record = SnakeRecord{};
    return middle_snake_start(search, n) &&
           middle_snake_from(search, x0, n, y0, m, limit, 1, INT32_MAX, record);
}
