// DiffSearch: the context of one difference search (the linear-space O(ND)
// algorithm: forward and backward furthest-reaching paths meeting in a middle
// snake, which splits a region into two smaller ones), and its entry.
//
// Coordinates: a region is N old bytes from x0 and M new bytes from y0; the
// point (x, y) means the first x old and y new bytes are accounted for;
// diagonal k = y - x; Delta = N - M; the backward index of diagonal k is
// j = k + Delta. Iterations count edits from 1.
//
// Reports go to the sink fixed at creation (a RunTracker in production, a
// recorder in tests), strictly in the order of the new value: match (old
// position, length), insert (new position, length) and delete. Lengths may be
// 0. Two match reports with nothing but empty reports between them always
// continue each other in both values. A false report (budget spent, memory
// out) stops everything at once.
//
// Nested splits do not nest native calls: every step that recursion would run
// later is a task on the search's work stack (search_tasks.h), so the reports
// and the store's use come out exactly as recursion would give them while the
// native stack stays flat whatever the input. The steps themselves are in
// search_steps.h, the heuristic cuts in search_fallback.h.
#pragma once

#include <cstdint>

#include "delta/byte_buffer.h"
#include "delta/edit_script.h"
#include "delta/search/diagonal_store.h"
#include "delta/search/kernels/search_kernels.h"
#include "delta/search/search_tasks.h"

// How each middle-snake search ended, for the sink's `event`: MEET and
// FALLBACK carry the iteration and the current limit; QUARTER_CUT (a fallback
// middle cut in quarters) the middle's old and new lengths.
enum SearchEventKind : int32_t {
    SEARCH_EVENT_MEET = 0,
    SEARCH_EVENT_FALLBACK = 1,
    SEARCH_EVENT_QUARTER_CUT = 2,
};

// Where the reports go; every hook is set. The report hooks return whether
// to go on.
struct SearchSink {
    bool (*match)(void *context, int32_t old_position, int32_t length);
    bool (*insert)(void *context, int32_t new_position, int32_t length);
    bool (*skip)(void *context); // old bytes were deleted
    void (*event)(void *context, int32_t kind, int32_t first, int32_t second);
    void *context;
};

// The sink of a production search: the reports go to `tracker`, the events
// nowhere.
SearchSink tracker_sink(RunTracker *tracker);

struct SearchParts;

struct DiffSearch {
    const ByteBuffer *old_view;
    const ByteBuffer *new_view;
    SearchSink sink;
    int32_t iteration_limit; // the configured limit; every split hands it on again
    DiagonalStore *store;
    const SearchKernel *kernel; // the passes, chosen at creation
    SearchTasks tasks;
    SearchParts *parts;      // null: this thread alone (search_parts.h)
    int32_t split_iteration; // the iteration that decided the split being scheduled
};

// The context and its store; null when memory runs out. The views must cover
// every range later solved (search_ranges checks that); `sink` is copied.
DiffSearch *diff_search_new(const ByteBuffer *old_view, const ByteBuffer *new_view,
                            const SearchSink *sink, int32_t store_limit, int32_t iteration_limit);
void diff_search_free(DiffSearch *search);

// Reports a script for the whole region: its common prefix, then the rest with
// the configured limit. True when everything was reported. False when a report
// refused, the store refused an iteration (`max_iteration`), or memory ran out
// (then diff_search_out_of_memory holds). As long as no middle-snake search
// passes its limit the script is a shortest one.
bool diff_search_solve(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m);
// Runs the work stack until it is empty; the same truth value as above.
bool diff_search_run(DiffSearch *search);
// The work stack or the store could not get memory.
bool diff_search_out_of_memory(const DiffSearch *search);

// Defined with the parts (search_parts.cpp): schedules a step, a large region
// as a part that a worker may take.
bool search_parts_offer(DiffSearch *search, const SearchTask &task);

// Schedules one step to run before every step already pending. False when
// the stack cannot grow.
inline bool diff_search_push(DiffSearch *search, int32_t kind, int32_t x0, int32_t n, int32_t y0,
                             int32_t m, int32_t e, int32_t limit) {
    const SearchTask task{kind, x0, n, y0, m, e, limit};
    return search->parts != nullptr ? search_parts_offer(search, task)
                                    : search_tasks_push(&search->tasks, task);
}

inline bool diff_search_report_match(DiffSearch *search, int32_t old_position, int32_t length) {
    return search->sink.match(search->sink.context, old_position, length);
}
inline bool diff_search_report_insert(DiffSearch *search, int32_t new_position, int32_t length) {
    return search->sink.insert(search->sink.context, new_position, length);
}
inline bool diff_search_report_delete(DiffSearch *search) {
    return search->sink.skip(search->sink.context);
}
inline void diff_search_notify(const DiffSearch *search, int32_t kind, int32_t first,
                               int32_t second) {
    search->sink.event(search->sink.context, kind, first, second);
}
