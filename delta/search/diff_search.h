// DiffSearch: the context of a difference search on one thread (the
// linear-space O(ND) algorithm: forward and backward furthest-reaching paths
// meeting in a middle snake, which splits a region into two smaller ones). A
// diff has one on the caller's thread and one on each of its workers.
//
// Coordinates: a region (SearchRegion, search_tasks.h) is N old bytes from x0
// and M new bytes from y0; the point (x, y) means the first x old and y new
// bytes are accounted for;
// diagonal k = y - x; Delta = N - M; the backward index of diagonal k is
// j = k + Delta. Iterations count edits from 1.
//
// Reports go to the sink fixed at creation (the caller's RunTracker, a
// worker's recording of its part, or a test's recorder), strictly in the
// order of the new value: match (old position, length), insert (new position,
// length) and delete. Lengths may be 0. Two match reports with nothing but
// empty reports between them always continue each other in both values. A
// false report (budget spent, memory out) stops everything at once.
//
// Nested splits do not nest native calls: every step that recursion would run
// later is a task on the search's work stack (search_tasks.h), so the reports
// and the store's use come out exactly as recursion would give them while the
// native stack stays flat whatever the input. The steps themselves are in
// search_steps.h, the heuristic cuts in search_fallback.h, and the entries
// that push a region's first step and run the stack in search_run.h.
//
// Tables fixed per search keep what varies out of the steps: the region
// engine decides a trimmed region (the visits, search_steps.h, or the
// bit-parallel grids, bit_parallel/bit_parallel_engine.h); the hooks, set
// only while the thread layer is attached (threads/search_threads.h), take
// the steps that may go to a worker; and the wide runner, set with them on
// the caller's search, runs the iterations of its wide searches over the
// workers. The search calls the thread layer only through these two.
#pragma once

#include <cstdint>

#include "core/memory_budget.h"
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
    // The consumer's folding rule (run_tracker_fold, edit_script.h, for a run
    // tracker): where several reports leave it as one would, a recording of
    // them may keep the one. Null: every report counts.
    bool (*fold)(TrackerReport *pending, const TrackerReport &report);
};

// The sink of a production search: the reports go to `tracker`, the events
// nowhere.
SearchSink tracker_sink(RunTracker *tracker);

struct DiffSearch;

// The region engine: decides a trimmed region of N >= 1 old and M >= 1 new
// bytes, scheduling the split at its middle snake or the fallback's cuts (the
// contract of find_middle_snake, search_steps.h). `context` is the engine's
// own; the searches of a diff's workers share the caller's engine, so what
// one search builds belongs in its `engine_scratch`.
struct RegionEngine {
    bool (*decide)(void *context, DiffSearch *search, const SearchRegion &region, int32_t limit);
    void *context;
};

// The thread layer's hooks; `context` is what attaching gave. `offer`
// schedules a step, a large region as a part that a worker may take; `reach`
// runs when the search reaches part `index` (TASK_PART); `replay` hands on its
// recorded reports from report `from` on (TASK_REPLAY); `stopped` says that a
// worker's search must give up what it is doing.
struct SearchHooks {
    bool (*offer)(void *context, DiffSearch *search, const SearchTask &task);
    bool (*reach)(void *context, DiffSearch *search, int32_t index);
    bool (*replay)(void *context, DiffSearch *search, int32_t index, int32_t from);
    bool (*stopped)(const void *context);
};

// A runner of the middle-snake loop (middle_snake_loop.h) that the thread
// layer lends the caller's search for its wide regions (the bands,
// threads/search_bands.h). `take` says whether it runs the search of `region`
// with `limit` and readies itself for it; `run` and `finish` are then a
// block runner's: `run` runs iterations i to at most `last`, leaves the store
// prepared for the last one it ran and gives it, with that iteration's
// meeting (the loop advances the store past it).
struct WideRunner {
    bool (*take)(void *context, DiffSearch *search, const SearchRegion &region, int32_t limit);
    int32_t (*run)(void *context, int32_t i, int32_t last, Meeting *meeting, int32_t *pass);
    void (*finish)(void *context);
    void *context;
};

struct DiffSearch {
    const ByteBuffer *old_view;
    const ByteBuffer *new_view;
    SearchSink sink;
    int32_t iteration_limit; // the configured limit; every split hands it on again
    DiagonalStore *store;       // this search's own: a worker's search has another
    const SearchKernel *kernel; // the passes, chosen at creation
    RegionEngine engine;        // fixed at creation
    // The engine's per-search state (its grids), made by the engine on first
    // use and freed with the search by `engine_scratch_free`.
    void *engine_scratch;
    void (*engine_scratch_free)(void *scratch);
    // What a worker's search holds beside its recordings counts against the
    // diff's budget for workers (search_threads.h); null: the search's own
    // allowance alone caps it.
    MemoryBudget *memory_budget;
    SearchTasks tasks;
    const SearchHooks *hooks; // null: this thread alone
    void *hooks_context;
    const WideRunner *wide; // null: no thread helps with the iterations
};

// The context and its store; null when memory runs out. The views must cover
// every range later solved (search_ranges checks that); `sink` and `engine`
// are copied.
DiffSearch *diff_search_new(const ByteBuffer *old_view, const ByteBuffer *new_view,
                            const SearchSink *sink, const RegionEngine *engine,
                            int32_t store_limit, int32_t iteration_limit);
void diff_search_free(DiffSearch *search);

// The work stack or the store could not get memory.
bool diff_search_out_of_memory(const DiffSearch *search);

// True once a worker's search must give up what it is doing: the diff has ended.
inline bool diff_search_stopped(const DiffSearch *search) {
    return search->hooks != nullptr && search->hooks->stopped(search->hooks_context);
}

// Schedules one step to run before every step already pending. False when
// the stack cannot grow.
inline bool diff_search_push(DiffSearch *search, const SearchTask &task) {
    return search->hooks != nullptr ? search->hooks->offer(search->hooks_context, search, task)
                                    : search_tasks_push(&search->tasks, task);
}

// Hands a trimmed region to the search's engine.
inline bool diff_search_decide(DiffSearch *search, const SearchRegion &region, int32_t limit) {
    return search->engine.decide(search->engine.context, search, region, limit);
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
