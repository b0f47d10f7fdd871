// The search's work stack: the steps that recursion would run later, pushed
// in reverse order, so that nested splits nest no native calls and the native
// stack stays flat whatever the input. Only the stack lives here; what each
// step does is the search's (search_run.cpp runs them).
#pragma once

#include <cstdint>

// A region of the search: N old bytes from x0 against M new bytes from y0.
struct SearchRegion {
    int32_t x0;
    int32_t n;
    int32_t y0;
    int32_t m;
};

enum SearchTaskKind : int32_t {
    TASK_SOLVE = 0,        // solve_region (region), the middle searched
    TASK_TRIM_SUFFIX = 1,  // solve_trimming_suffix (region, e, limit)
    TASK_TRIM_PREFIX = 2,  // solve_trimming_prefix (region, limit)
    TASK_MIDDLE_SNAKE = 3, // the engine's decision (region, limit)
    TASK_MATCH = 4,        // match (region.x0, region.n)
    TASK_INSERT = 5,       // insert (region.y0, region.m)
    TASK_DELETE = 6,
    TASK_TRIM_ONLY = 7, // solve_region (region), the middle replaced (effort mode 4)
    TASK_PART = 8,      // part `part`, offered to the workers (threads/search_threads.h)
    TASK_REPLAY = 9,    // part `part`'s recorded reports from report `from` on
};

// The edits a part of a fallback is expected to hold: as many as its bytes,
// however low the limit that gave up on its region.
inline constexpr int32_t EDITS_OF_DISSIMILAR = 0x7FFFFFFF;

// One pending step; the fields its step does not read stay 0.
struct SearchTask {
    int32_t kind = 0;
    SearchRegion region{};
    int32_t e = 0;
    int32_t limit = 0;
    int32_t part = 0; // TASK_PART, TASK_REPLAY: the part's index
    int32_t from = 0; // TASK_REPLAY: the first report to hand on
    // The edits the region is expected to hold (never more than its bytes),
    // set by the split that schedules it: about i for each half of a split at
    // iteration i, EDITS_OF_DISSIMILAR for the parts of a fallback, 0 unknown.
    int32_t edits = 0;
};

// `task` expected to hold `edits` edits.
inline SearchTask expecting(SearchTask task, int32_t edits) {
    task.edits = edits;
    return task;
}

// Named constructors, one per step, so that a push says what it schedules.
inline SearchTask region_task(int32_t kind, const SearchRegion &region, int32_t limit) {
    SearchTask task;
    task.kind = kind;
    task.region = region;
    task.limit = limit;
    return task;
}
inline SearchTask solve_task(const SearchRegion &region) {
    return region_task(TASK_SOLVE, region, 0);
}
inline SearchTask trim_only_task(const SearchRegion &region) {
    return region_task(TASK_TRIM_ONLY, region, 0);
}
// Only the region's suffix is trimmed: e = 0, no prefix reported before it.
inline SearchTask trim_suffix_task(const SearchRegion &region, int32_t limit) {
    return region_task(TASK_TRIM_SUFFIX, region, limit);
}
inline SearchTask trim_prefix_task(const SearchRegion &region, int32_t limit) {
    return region_task(TASK_TRIM_PREFIX, region, limit);
}
inline SearchTask middle_snake_task(const SearchRegion &region, int32_t limit) {
    return region_task(TASK_MIDDLE_SNAKE, region, limit);
}
inline SearchTask match_task(int32_t old_position, int32_t length) {
    return region_task(TASK_MATCH, SearchRegion{old_position, length, 0, 0}, 0);
}
inline SearchTask insert_task(int32_t new_position, int32_t length) {
    return region_task(TASK_INSERT, SearchRegion{0, 0, new_position, length}, 0);
}
inline SearchTask delete_task() {
    return region_task(TASK_DELETE, SearchRegion{0, 0, 0, 0}, 0);
}
inline SearchTask part_task(int32_t index) {
    SearchTask task;
    task.kind = TASK_PART;
    task.part = index;
    return task;
}
inline SearchTask replay_task(int32_t index, int32_t from) {
    SearchTask task;
    task.kind = TASK_REPLAY;
    task.part = index;
    task.from = from;
    return task;
}

// Pending steps, the next one last; grown by doubling, never shrunk.
struct SearchTasks {
    SearchTask *items;
    uint32_t count;
    uint32_t capacity;
    bool out_of_memory; // the stack could not grow
};

// Drops every pending step: a failed step ends the whole search.
inline void search_tasks_clear(SearchTasks *tasks) {
    tasks->count = 0;
}

// Doubles the storage (from 64); false (and `out_of_memory`) when it cannot.
bool search_tasks_grow(SearchTasks *tasks);

// Schedules `task` to run before every step already pending. False (and
// `out_of_memory`) when the stack cannot grow. Inline: the search pushes
// a few steps for every middle snake it finds.
inline bool search_tasks_push(SearchTasks *tasks, const SearchTask &task) {
    if (tasks->count == tasks->capacity && !search_tasks_grow(tasks)) {
        return false;
    }
    tasks->items[tasks->count++] = task;
    return true;
}

// Takes the next step; false when none is pending.
inline bool search_tasks_pop(SearchTasks *tasks, SearchTask *task) {
    if (tasks->count == 0) {
        return false;
    }
    *task = tasks->items[--tasks->count];
    return true;
}
// Releases the storage; the record itself belongs to its owner.
void search_tasks_release(SearchTasks *tasks);
