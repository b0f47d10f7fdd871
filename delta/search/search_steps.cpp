/*
 * Trims regions and searches their middle snake for the visits engine. solve_region reports the
 * common prefix at once. trim_suffix then pushes the common suffix as a match before it settles
 * the middle, so the middle's reports and any steps it schedules come first and the suffix comes
 * last. find_middle_snake sends regions with a short side to NarrowRunner and the others to
 * middle_snake_from. That function uses the thread layer's LentRunner when a search runs to its
 * end and the layer takes it, and otherwise runs KernelRunner. All three runners give
 * middle_snake_loop the same members: kRunsBlocks, iterate or run, advance and finish.
 */
#include "delta/search/search_steps.h"

#include "core/numbers.h"
#include "delta/search/kernels/small_region_passes.h"
#include "delta/search/middle_snake_loop.h"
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
    // The prefix is reported even when it is empty. p stops at the shorter side, so it never
    // exceeds n or m.
    const int32_t p = common_prefix_length(search, task.region);
    return diff_search_report_match(search, task.region.x0, p) ? p : -1;
}

// solve_trimming_suffix with the middle settled by `rule`.
bool trim_suffix(DiffSearch *search, const SearchTask &task, MiddleRule rule) {
    const SearchRegion &r = task.region;
    // g is the old-side start of the suffix and new_suffix_start the new-side one; they differ by
    // the length difference. Example: n = 10, m = 8, e = 3 and a 4-byte suffix give g = 6 and
    // new_suffix_start = 4, leaving old [3, 6) against new [3, 4).
    int32_t g = common_suffix_start(search, r, task.e);
    int32_t new_suffix_start = g - (r.n - r.m);
    // Pushed before the middle is settled: whatever the middle schedules lands above it and runs
    // first, so the suffix match follows the middle's reports.
    if (!diff_search_push(search, match_task(r.x0 + g, r.n - g))) {
        return false;
    }
    // The old middle is empty: every new byte between e and the suffix is inserted.
    if (task.e == g) {
        return diff_search_report_insert(search, r.y0 + task.e, new_suffix_start - task.e);
    }
    // The new middle is empty: only a delete remains.
    if (task.e == new_suffix_start) {
        return diff_search_report_delete(search);
    }
    // Effort mode 4 inserts and then deletes with no search, even when both middles hold bytes.
    if (rule == MIDDLE_REPLACED) {
        return diff_search_report_insert(search, r.y0 + task.e, new_suffix_start - task.e) &&
               diff_search_report_delete(search);
    }
    // Both middles hold bytes: the region between the prefix and the suffix goes to the engine
    // with the task's limit.
    return diff_search_decide(
        search, SearchRegion{r.x0 + task.e, g - task.e, r.y0 + task.e, new_suffix_start - task.e},
        task.limit);
}

// The runner of regions with a short side, whose passes cover at most twice
// that side in diagonals, with what an iteration pays around them cut down:
// the passes of small_region_passes.h inlined, the test's owner fixed per
// instance, and the store stepped through lane pointers, growing only when
// its lanes run out.
template <bool kForwardTests>
struct NarrowRunner {
    static constexpr bool kRunsBlocks = false;
    DiagonalStore *store;
    SnakeRegion region;
    // The highest iteration the store takes without a reservation; advance reserves only past it.
    uint32_t ready;
    StoreLanes lanes;

    NarrowRunner(DiffSearch *search, const SearchRegion &r)
        : store(search->store), region(snake_region_of(search, r)),
          // A store covers iteration 1 from its creation on.
          ready(diagonal_store_ready(store)), lanes(store_lanes(store)) {
        // Iteration i reads the neighbours up to i + 1 away: distance i + 2 is
        // unset before iteration i + 1.
        unset_distance(lanes, 1);
        unset_distance(lanes, 2);
        // Seeds both searches: the forward diagonal 0 starts at old offset 0 and the backward one
        // at n, as middle_snake_start does through the store.
        lanes.forward[0][0] = 0;
        lanes.backward[0][0] = r.n;
    }

    Meeting iterate(int32_t i, int32_t reach_old, int32_t reach_new, int32_t *pass) {
        Meeting meeting =
            small_forward_pass<kForwardTests>(region, lanes, i, -reach_old, reach_new);
        if (!meeting.found) {
            *pass = 1;
            meeting = small_backward_pass<!kForwardTests>(region, lanes, i, -reach_new, reach_old);
        }
        return meeting;
    }

    bool advance(uint32_t next) {
        // Past the store's max_iteration the advance is refused, just as a failed reservation is.
        if (next > store->max_iteration) {
            return false;
        }
        if (next > ready) {
            if (!diagonal_store_reserve(store, next)) {
                return false;
            }
            // After a reservation the lanes are fetched again, so they point into the storage as
            // now reserved.
            ready = diagonal_store_ready(store);
            lanes = store_lanes(store);
        }
        unset_distance(lanes, static_cast<int32_t>(next) + 1);
        return true;
    }

    void finish() {}
};

template <bool kForwardTests>
bool narrow_middle_snake(DiffSearch *search, const SearchRegion &region, int32_t limit) {
    NarrowRunner<kForwardTests> runner(search, region);
    // No middle_snake_start here: the constructor seeds the lanes itself. The search runs from
    // iteration 1 with no last iteration and no record.
    return middle_snake_loop(search, region, limit, 1, INT32_MAX, nullptr, runner);
}

// The runner of every other region: the kernel's passes over the store.
struct KernelRunner {
    static constexpr bool kRunsBlocks = false;
    const SearchKernel *kernel;
    DiagonalStore *store;
    SnakeRegion region;
    bool forward_overlap;

    Meeting iterate(int32_t i, int32_t reach_old, int32_t reach_new, int32_t *pass) {
        // Every slot read or written lies inside the array: the store was
        // prepared for iteration i (see diagonal_store.h).
        Meeting meeting =
            kernel->forward(region, store, i, -reach_old, reach_new, forward_overlap);
        if (!meeting.found) {
            *pass = 1;
            // The backward pass tests for overlap exactly when the forward one does not.
            meeting = kernel->backward(region, store, i, -reach_new, reach_old, !forward_overlap);
        }
        return meeting;
    }

    bool advance(uint32_t next) {
        return diagonal_store_advance(store, next);
    }

    void finish() {}
};

// The thread layer's runner, reached through the search: blocks of iterations.
struct LentRunner {
    static constexpr bool kRunsBlocks = true;
    const WideRunner *wide;
    DiagonalStore *store;

    int32_t run(int32_t i, int32_t last, Meeting *meeting, int32_t *pass) {
        // Hands iterations i to last to the thread layer's run, through its context.
        return wide->run(wide->context, i, last, meeting, pass);
    }

    bool advance(uint32_t next) {
        return diagonal_store_advance(store, next);
    }

    void finish() {
        // Gives the thread layer its finish call once the loop is done.
        wide->finish(wide->context);
    }
};

// Adapter to RegionEngine's decide signature; the engine's context pointer is not used.
bool visits_decide(void *, DiffSearch *search, const SearchRegion &region, int32_t limit) {
    return find_middle_snake(search, region, limit);
}

} // namespace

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
    // e = p marks the prefix as reported, and the middle gets the configured limit rather than the
    // task's.
    rest.e = p;
    rest.limit = search->iteration_limit;
    return trim_suffix(search, rest, rule);
}

bool solve_trimming_prefix(DiffSearch *search, const SearchTask &task) {
    const int32_t f = trim_prefix(search, task);
    if (f < 0) {
        return false;
    }
    const SearchRegion &r = task.region;
    // The old side is all prefix: the rest of the new side is inserted. Its length is 0 when both
    // sides are all prefix.
    if (f == r.n) {
        return diff_search_report_insert(search, r.y0 + f, r.m - f);
    }
    // The new side is all prefix: the rest of the old side is deleted.
    if (f == r.m) {
        return diff_search_report_delete(search);
    }
    return diff_search_decide(search, SearchRegion{r.x0 + f, r.n - f, r.y0 + f, r.m - f},
                              task.limit);
}

int32_t common_prefix_length(const DiffSearch *search, const SearchRegion &region) {
    // Only as many bytes as the shorter side can match. An empty side gives 0 without reading
    // either view.
    int32_t limit = smaller(region.n, region.m);
    if (limit <= 0) {
        return 0;
    }
    return long_equal_run_forward(old_bytes(search, region.x0), new_bytes(search, region.y0),
                                  limit);
}

int32_t common_suffix_start(const DiffSearch *search, const SearchRegion &region, int32_t e) {
    const int32_t n = region.n;
    int32_t delta = n - region.m;
    // floor keeps the suffix out of the first e bytes on both sides. When the old side is longer,
    // the old side stops at e + Delta, which keeps the new side at e. Example: n = 10, m = 8, e =
    // 3 give floor 5, so at most 5 bytes are compared backward from the ends.
    int32_t floor = larger(delta, 0) + e;
    if (n <= floor) {
        // Nothing is left to compare: the suffix is empty and g = n.
        return n;
    }
    return n - long_equal_run_backward(old_bytes(search, region.x0 + n),
                                       new_bytes(search, region.y0 + region.m), n - floor);
}

bool find_middle_snake(DiffSearch *search, const SearchRegion &region, int32_t limit) {
    // Regions whose shorter side is below NARROW_REGION_SIDE take NarrowRunner, specialised on
    // which pass tests for overlap.
    if (smaller(region.n, region.m) < NARROW_REGION_SIDE) {
        return overlap_in_forward_pass(region.n - region.m)
                   ? narrow_middle_snake<true>(search, region, limit)
                   : narrow_middle_snake<false>(search, region, limit);
    }
    return middle_snake_start(search, region.n) &&
           middle_snake_from(search, region, limit, 1, INT32_MAX, nullptr);
}

bool middle_snake_start(DiffSearch *search, int32_t n) {
    // The store is reset for iteration 1 before diagonal 0 of both searches is seeded.
    if (!diagonal_store_reset(search->store, 1)) {
        return false;
    }
    forward_set(search->store, 0, 0);
    backward_set(search->store, 0, n);
    return true;
}

bool middle_snake_from(DiffSearch *search, const SearchRegion &region, int32_t limit,
                       int32_t first, int32_t last, SnakeRecord *record) {
    const WideRunner *wide = search->wide;
    // Only a search run to its end may go over the threads.
    if (last == INT32_MAX && wide != nullptr && wide->take(wide->context, search, region, limit)) {
        LentRunner runner{wide, search->store};
        return middle_snake_loop(search, region, limit, first, last, record, runner);
    }
    const SnakeRegion bytes = snake_region_of(search, region);
    // The pass that tests for overlap is chosen from the byte region's delta.
    KernelRunner runner{search->kernel, search->store, bytes, overlap_in_forward_pass(bytes.delta)};
    return middle_snake_loop(search, region, limit, first, last, record, runner);
}

bool snake_by_visits(DiffSearch *search, const SearchRegion &region, int32_t limit,
                     SnakeRecord *record) {
    *record = SnakeRecord{};
    return middle_snake_start(search, region.n) &&
           middle_snake_from(search, region, limit, 1, INT32_MAX, record);
}
