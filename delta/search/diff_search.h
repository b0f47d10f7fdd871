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
// search_steps.h, the heuristic cuts in search_fallback.h, and the entries
// that push a region's first step and run the stack in search_run.h.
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

inline constexpr int32_t SPLIT_AFTER_FALLBACK = 0x7FFFFFFF;

struct DiffSearch {
    const ByteBuffer *old_view;
    const ByteBuffer *new_view;
    SearchSink sink;
    int32_t iteration_limit; // the configured limit; every split hands it on again
    DiagonalStore *store;
    const SearchKernel *kernel; // the passes, chosen at creation
    SearchTasks tasks;
    SearchParts *parts; // null: this thread alone (search_parts.h)
    // The iteration that decided the split being scheduled; SPLIT_AFTER_FALLBACK
    // when the region passed its limit (its parts are dissimilar too, however
    // low the limit was).
    int32_t split_iteration;
};

// The context and its store; null when memory runs out. The views must cover
// every range later solved (search_ranges checks that); `sink` is copied.
DiffSearch *diff_search_new(const ByteBuffer *old_view, const ByteBuffer *new_view,
                            const SearchSink *sink, int32_t store_limit, int32_t iteration_limit);
void diff_search_free(DiffSearch *search);

// The work stack or the store could not get memory.
bool diff_search_out_of_memory(const DiffSearch *search);

// The hooks of the parts solved on several threads, defined with them
// (search_parts.cpp): `offer` schedules a step, a large region as a part that
// a worker may take; `reach` runs when the search reaches part `index`
// (TASK_PART); `replay` hands on its recorded reports from report `from` on
// (TASK_REPLAY).
bool search_parts_offer(DiffSearch *search, const SearchTask &task);
bool search_parts_reach(DiffSearch *search, int32_t index);
bool search_parts_replay(DiffSearch *search, int32_t index, int32_t from);
bool search_parts_stopped(const SearchParts *parts);

// True once a worker's search must give up what it is doing: the diff has ended.
inline bool diff_search_stopped(const DiffSearch *search) {
    return search->parts != nullptr && search_parts_stopped(search->parts);
}

// Schedules one step to run before every step already pending. False when
// the stack cannot grow.
inline bool diff_search_push(DiffSearch *search, const SearchTask &task) {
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
