/*
 * Solves a region by the linear-space O(ND) method without native recursion. Each step pops a
 * SearchTask, may report at once, and pushes the steps that would follow in reverse order, so the
 * last one pushed runs first. A region loses its common prefix and suffix. Then find_middle_snake
 * runs forward and backward kernel passes over the shared DiagonalStore until they meet, the limit
 * hands the region to fallback_split, or the store refuses. A meeting becomes three tasks through
 * split_at_snake.
 */
#include "delta/diff_search.h"

#include "core/memory.h"
#include "delta/search_compare.h"
#include "delta/search_fallback.h"
#include "delta/search_limits.h"
#include "delta/search_kernels.h"

namespace {

// The first growth of an empty stack makes room for 64 tasks, and each later growth doubles it.
constexpr uint32_t INITIAL_TASK_CAPACITY = 64;

const uint8_t *old_bytes(const DiffSearch *search, int32_t x0) {
    return search->old_view->data + x0;
}

const uint8_t *new_bytes(const DiffSearch *search, int32_t y0) {
    return search->new_view->data + y0;
}

// solve_trimming_suffix: the first e bytes on both sides are a common prefix
// already reported; trims the common suffix, solves the middle, then reports
// the suffix as one match.
bool run_trim_suffix(DiffSearch *search, const SearchTask &task) {
    // g is the old-side start of the common suffix and g - Delta its new-side start. For example,
    // with n = 10, m = 8, e = 2 and a 3-byte suffix, g = 7 and new_suffix_start = 5, which leaves
    // old [2, 7) against new [2, 5).
    int32_t g = common_suffix_start(search, task.x0, task.n, task.y0, task.m, task.e);
    int32_t new_suffix_start = g - (task.n - task.m);
    // The suffix match is pushed first, so it runs after everything the middle schedules. The
    // insert or delete below is reported at once, ahead of it.
    if (!diff_search_push(search, TASK_MATCH, task.x0 + g, task.n - g, 0, 0, 0, 0)) {
        return false;
    }
    // An empty old middle is one insert, of length 0 when both middles are empty. Because g ≥
    // max(Delta, 0) + e, a middle that is empty on neither side keeps at least one byte on each,
    // as find_middle_snake requires.
    if (task.e == g) {
        return diff_search_report_insert(search, task.y0 + task.e, new_suffix_start - task.e);
    }
    if (task.e == new_suffix_start) {
        return diff_search_report_delete(search);
    }
    return find_middle_snake(search, task.x0 + task.e, g - task.e, task.y0 + task.e,
                             new_suffix_start - task.e, task.limit);
}

// solve_trimming_prefix: trims and reports the common prefix, then solves the
// rest without trimming a suffix.
bool run_trim_prefix(DiffSearch *search, const SearchTask &task) {
    int32_t f = common_prefix_length(search, task.x0, task.n, task.y0, task.m);
    if (!diff_search_report_match(search, task.x0, f)) {
        return false;
    }
    if (f == task.n) {
        return diff_search_report_insert(search, task.y0 + f, task.m - f);
    }
    if (f == task.m) {
        return diff_search_report_delete(search);
    }
    return find_middle_snake(search, task.x0 + f, task.n - f, task.y0 + f, task.m - f, task.limit);
}

bool run_task(DiffSearch *search, SearchTask task) {
    switch (task.kind) {
    case TASK_SOLVE: {
        // With n = 0 the prefix is 0 and run_trim_suffix reports the whole new side as one insert.
        // With m = 0 it reports a delete.
        int32_t p = common_prefix_length(search, task.x0, task.n, task.y0, task.m);
        if (!diff_search_report_match(search, task.x0, p)) {
            return false;
        }
        // TASK_SOLVE ignores the e and limit it was pushed with: the prefix length becomes e, and
        // the configured limit is restored.
        task.e = p;
        task.limit = search->iteration_limit;
        return run_trim_suffix(search, task);
    }
    case TASK_TRIM_SUFFIX:
        return run_trim_suffix(search, task);
    case TASK_TRIM_PREFIX:
        return run_trim_prefix(search, task);
    case TASK_MIDDLE_SNAKE:
        return find_middle_snake(search, task.x0, task.n, task.y0, task.m, task.limit);
    case TASK_MATCH:
        return diff_search_report_match(search, task.x0, task.n);
    case TASK_INSERT:
        return diff_search_report_insert(search, task.y0, task.m);
    case TASK_DELETE:
        return diff_search_report_delete(search);
    default:
        return false;
    }
}

} // namespace

DiffSearch *diff_search_new(const ByteBuffer *old_view, const ByteBuffer *new_view,
                            RunTracker *tracker, int32_t store_limit, int32_t iteration_limit) {
    auto *search = static_cast<DiffSearch *>(core_alloc_zeroed(1, sizeof(DiffSearch)));
    if (search == nullptr) {
        return nullptr;
    }
    search->store = diagonal_store_new(static_cast<uint32_t>(store_limit));
    if (search->store == nullptr) {
        core_free(search);
        return nullptr;
    }
    search->old_view = old_view;
    search->new_view = new_view;
    search->tracker = tracker;
    search->iteration_limit = iteration_limit;
    search->kernel = search_kernel_active();
    return search;
}

void diff_search_free(DiffSearch *search) {
    if (search == nullptr) {
        return;
    }
    diagonal_store_free(search->store);
    core_free(search->tasks);
    core_free(search);
}

bool diff_search_push(DiffSearch *search, int32_t kind, int32_t x0, int32_t n, int32_t y0,
                      int32_t m, int32_t e, int32_t limit) {
    if (search->task_count == search->task_capacity) {
        uint32_t capacity =
            search->task_capacity == 0 ? INITIAL_TASK_CAPACITY : 2 * search->task_capacity;
        // Doubling 2^31 wraps to 0. This test catches that case as out of memory instead of
        // shrinking the stack.
        if (capacity <= search->task_capacity) {
            search->out_of_memory = true;
            return false;
        }
        auto *tasks = static_cast<SearchTask *>(
            core_realloc(search->tasks, size_t{capacity} * sizeof(SearchTask)));
        if (tasks == nullptr) {
            search->out_of_memory = true;
            return false;
        }
        search->tasks = tasks;
        search->task_capacity = capacity;
    }
    search->tasks[search->task_count++] = SearchTask{kind, x0, n, y0, m, e, limit};
    if (search->task_count > search->task_peak) {
        search->task_peak = search->task_count;
    }
    return true;
}

bool diff_search_run(DiffSearch *search) {
    while (search->task_count > 0) {
        // The newest task is popped. The tasks it pushes sit above the older ones, so they run
        // first, in the order recursive calls would give.
        SearchTask task = search->tasks[--search->task_count];
        if (!run_task(search, task)) {
            // A failure drops every pending task, so the next run starts on an empty stack.
            search->task_count = 0;
            return false;
        }
    }
    return true;
}

bool diff_search_solve(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m) {
    return diff_search_push(search, TASK_SOLVE, x0, n, y0, m, 0, search->iteration_limit) &&
           diff_search_run(search);
}

void diff_search_notify(const DiffSearch *search, int32_t kind, int32_t first, int32_t second) {
    if (search->observer != nullptr && search->observer->event != nullptr) {
        search->observer->event(search->observer->context, kind, first, second);
    }
}

bool diff_search_report_match(DiffSearch *search, int32_t old_position, int32_t length) {
    // A report callback replaces the tracker entirely. An observer with only an event callback
    // still lets reports reach the tracker.
    if (search->observer != nullptr && search->observer->report != nullptr) {
        return search->observer->report(search->observer->context, REPORT_MATCH, old_position,
                                        length);
    }
    return run_tracker_match(search->tracker, old_position, length);
}

bool diff_search_report_insert(DiffSearch *search, int32_t new_position, int32_t length) {
    if (search->observer != nullptr && search->observer->report != nullptr) {
        return search->observer->report(search->observer->context, REPORT_INSERT, new_position,
                                        length);
    }
    return run_tracker_insert(search->tracker, new_position, length);
}

bool diff_search_report_delete(DiffSearch *search) {
    if (search->observer != nullptr && search->observer->report != nullptr) {
        return search->observer->report(search->observer->context, REPORT_DELETE, 0, 0);
    }
    return run_tracker_delete(search->tracker);
}

int32_t common_prefix_length(const DiffSearch *search, int32_t x0, int32_t n, int32_t y0,
                             int32_t m) {
    int32_t limit = n < m ? n : m;
    if (limit <= 0) {
        return 0;
    }
    return equal_run_forward(old_bytes(search, x0), new_bytes(search, y0), limit);
}

int32_t common_suffix_start(const DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                            int32_t e) {
    int32_t delta = n - m;
    // floor keeps the suffix out of the first e bytes on both sides, which allows at most min(n,
    // m) - e compared bytes. For example, n = 10, m = 8, e = 2 gives floor = 4 and at most 6
    // bytes.
    int32_t floor = (delta > 0 ? delta : 0) + e;
    if (n <= floor) {
        return n;
    }
    return n - equal_run_backward(old_bytes(search, x0 + n), new_bytes(search, y0 + m), n - floor);
}

bool split_at_snake(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t s,
                    int32_t e, int32_t k) {
    int32_t limit = search->iteration_limit;
    // The tasks are pushed in reverse, so they run in the order before, snake, after. For example,
    // s = 3, e = 5, k = -1, n = 10, m = 8 gives old [0, 3) against new [0, 2), then old [3, 5)
    // matched, then old [5, 10) against new [4, 8).
    return diff_search_push(search, TASK_TRIM_PREFIX, x0 + e, n - e, y0 + e + k, m - e - k, 0,
                            limit) &&
           diff_search_push(search, TASK_MATCH, x0 + s, e - s, 0, 0, 0, 0) &&
           diff_search_push(search, TASK_TRIM_SUFFIX, x0, s, y0, s + k, 0, limit);
}

bool find_middle_snake(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                       int32_t limit) {
    DiagonalStore *store = search->store;
    const SearchKernel *kernel = search->kernel;
    if (!diagonal_store_reset(store, 1)) {
        return false;
    }
    // The forward value of diagonal 0 starts at x = 0, the point (0, 0). The backward value of
    // index 0 starts at x = n, the end point (n, m).
    forward_set(store, 0, 0);
    backward_set(store, 0, n);
    const SnakeRegion region{old_bytes(search, x0), new_bytes(search, y0), n, m, n - m};
    // In each iteration exactly one pass tests for a meeting, because the backward pass gets the
    // opposite of this flag.
    const bool forward_overlap = (static_cast<uint32_t>(region.delta) &
                                  SEARCH_FORWARD_OVERLAP_BITS) == SEARCH_FORWARD_OVERLAP_BITS;

    for (int32_t i = 1;; ++i) {
        // Every slot read or written below lies inside the array: the store
        // was prepared for iteration i (see diagonal_store.h).
        const int32_t reach_old = diagonal_reach(i, n);
        const int32_t reach_new = diagonal_reach(i, m);
        // The forward pass covers diagonals -reach_old to reach_new, and the backward pass covers
        // indexes -reach_new to reach_old. The backward pass runs only when the forward pass found
        // no meeting.
        Meeting meeting =
            kernel->forward(region, store, i, -reach_old, reach_new, forward_overlap);
        if (!meeting.found) {
            meeting = kernel->backward(region, store, i, -reach_new, reach_old, !forward_overlap);
        }
        if (meeting.found) {
            diff_search_notify(search, SEARCH_EVENT_MEET, i, limit);
            return split_at_snake(search, x0, n, y0, m, meeting.start, meeting.end, meeting.k);
        }

        bool lowered = false;
        if (i % SEARCH_PROGRESS_INTERVAL == 0) {
            lowered = progress_check(search, i, n, m, reach_old, reach_new, &limit);
        }
        // If a progress check lowered the limit, the fallback is skipped for this iteration; the
        // lowered limit is tested again on the next one.
        if (!lowered && i > limit) {
            diff_search_notify(search, SEARCH_EVENT_FALLBACK, i, limit);
            return fallback_split(search, x0, n, y0, m, reach_old, reach_new, limit);
        }
        // Preparing i + 1 fails past the store's max_iteration or when memory runs out. This
        // return and the two above are the loop's only exits.
        if (!diagonal_store_advance(store, static_cast<uint32_t>(i) + 1u)) {
            return false;
        }
    }
}
