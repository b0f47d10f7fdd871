// DiffSearch: the context of one difference search, and the solving steps of
// the linear-space O(ND) algorithm (forward and backward furthest-reaching
// paths meeting in a middle snake, which splits a region into two smaller ones).
//
// Coordinates: a region is N old bytes from x0 and M new bytes from y0; the
// point (x, y) means the first x old and y new bytes are accounted for;
// diagonal k = y - x; Delta = N - M; the backward index of diagonal k is
// j = k + Delta. Iterations count edits from 1.
//
// Reports go to the tracker (or, in tests, to the observer), strictly in the
// order of the new value: match (old position, length), insert (new position,
// length) and delete. Lengths may be 0. Two match reports with nothing but
// empty reports between them always continue each other in both values.
// A false report (budget spent, memory out) stops everything at once.
//
// Nested splits do not nest native calls: every step that recursion would run
// later is a task on the search's own work stack, pushed in reverse order, so
// the reports and the store's use come out exactly as recursion would give
// them while the native stack stays flat whatever the input.
#pragma once

#include <cstdint>

#include "delta/byte_buffer.h"
#include "delta/diagonal_store.h"
#include "delta/edit_script.h"
#include "delta/search_kernels.h"

enum SearchReportKind : int32_t { REPORT_MATCH = 0, REPORT_INSERT = 1, REPORT_DELETE = 2 };
// MEET and FALLBACK carry the iteration and the current limit; QUARTER_CUT
// (a fallback middle cut in quarters) the middle's old and new lengths.
enum SearchEventKind : int32_t {
    SEARCH_EVENT_MEET = 0,
    SEARCH_EVENT_FALLBACK = 1,
    SEARCH_EVENT_QUARTER_CUT = 2,
};

// Test seam. `report`, when set, receives every report in place of the
// tracker (delete reports carry position and length 0) and returns whether to
// go on. `event`, when set, hears how each middle-snake search ended (see
// SearchEventKind).
struct SearchObserver {
    bool (*report)(void *context, int32_t kind, int32_t position, int32_t length);
    void (*event)(void *context, int32_t kind, int32_t iteration, int32_t limit);
    void *context;
};

enum SearchTaskKind : int32_t {
    TASK_SOLVE = 0,        // whole region: prefix, then solve_trimming_suffix with the prefix
    TASK_TRIM_SUFFIX = 1,  // solve_trimming_suffix (x0, n, y0, m, e, limit)
    TASK_TRIM_PREFIX = 2,  // solve_trimming_prefix (x0, n, y0, m, limit)
    TASK_MIDDLE_SNAKE = 3, // find_middle_snake (x0, n, y0, m, limit)
    TASK_MATCH = 4,        // match (x0, n)
    TASK_INSERT = 5,       // insert (y0, m)
    TASK_DELETE = 6,
};

struct SearchTask {
    int32_t kind;
    int32_t x0;
    int32_t n;
    int32_t y0;
    int32_t m;
    int32_t e;
    int32_t limit;
};

struct DiffSearch {
    const ByteBuffer *old_view;
    const ByteBuffer *new_view;
    RunTracker *tracker;
    int32_t iteration_limit; // the configured limit; every split hands it on again
    DiagonalStore *store;
    const SearchKernel *kernel; // the passes, chosen at creation
    // Pending steps, the next one last; grown by doubling.
    SearchTask *tasks;
    uint32_t task_count;
    uint32_t task_capacity;
    uint32_t task_peak;             // most steps ever pending: the nesting recursion would reach
    bool out_of_memory;             // the work stack could not grow
    const SearchObserver *observer; // null outside tests
};

// The context and its store; null when memory runs out. The views must cover
// every range later solved (search_ranges checks that).
DiffSearch *diff_search_new(const ByteBuffer *old_view, const ByteBuffer *new_view,
                            RunTracker *tracker, int32_t store_limit, int32_t iteration_limit);
void diff_search_free(DiffSearch *search);

// Reports a script for the whole region: its common prefix, then the rest with
// the configured limit. True when everything was reported. False when a report
// refused, the store refused an iteration (`max_iteration`), or memory ran out
// (then `out_of_memory` is set here or in the store). As long as no
// middle-snake search passes its limit the script is a shortest one.
bool diff_search_solve(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m);

// Runs the work stack until it is empty; the same truth value as above.
bool diff_search_run(DiffSearch *search);
// Schedules one step to run before every step already pending. False (and
// `out_of_memory`) when the stack cannot grow.
bool diff_search_push(DiffSearch *search, int32_t kind, int32_t x0, int32_t n, int32_t y0,
                      int32_t m, int32_t e, int32_t limit);

// Tells the observer, if any, of an event.
void diff_search_notify(const DiffSearch *search, int32_t kind, int32_t first, int32_t second);

// Forwards one report to the observer or the tracker.
bool diff_search_report_match(DiffSearch *search, int32_t old_position, int32_t length);
bool diff_search_report_insert(DiffSearch *search, int32_t new_position, int32_t length);
bool diff_search_report_delete(DiffSearch *search);

// The iteration loop, for N >= 1 and M >= 1 (no trimming of its own: the
// region is normally trimmed already). When the searches meet it schedules
// split_at_snake; when the iteration passes `limit` (which progress checks may
// lower) it hands the region to fallback_split. False when the store refuses
// an iteration, memory runs out, or scheduling fails.
bool find_middle_snake(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                       int32_t limit);
// Schedules the part before the snake from (s, s + k) to (e, e + k) (suffix
// trimmed), the snake as one match, and the part after it (prefix trimmed),
// both parts with the configured limit.
bool split_at_snake(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t s,
                    int32_t e, int32_t k);

// Count of leading equal bytes of the two ranges (0 when either is empty).
int32_t common_prefix_length(const DiffSearch *search, int32_t x0, int32_t n, int32_t y0,
                             int32_t m);
// Old-side offset g where the common suffix starts (new side: g - Delta); the
// suffix never reaches into the first e bytes of either side.
int32_t common_suffix_start(const DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                            int32_t e);
// Bound of the diagonals iteration i visits on a side of `length` bytes:
// i, reflected to 2 * length - i once i passes the length (parity kept).
inline int32_t diagonal_reach(int32_t i, int32_t length) {
    return i <= length ? i : length - (i - length);
}
