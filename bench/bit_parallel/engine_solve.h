// A whole difference search with the bit-parallel middle-snake search in place
// of find_middle_snake: the steps of diff_search.cpp and search_steps.cpp
// (trimming, the work stack) again, each middle snake handed to
// bit_parallel_snake. Its reports must equal diff_search_solve's, report for
// report; the benchmark checks that on every pair it times.
#pragma once

#include <cstdint>

#include "bit_parallel/bit_parallel_snake.h"
#include "delta/search/diff_search.h"
#include "delta/search/search_steps.h"

namespace engine_solve_detail {

inline bool middle(BitParallelEngine *engine, DiffSearch *search, int32_t x0, int32_t n,
                   int32_t y0, int32_t m, int32_t limit) {
    SnakeDecision decision;
    return bit_parallel_snake(engine, search, x0, n, y0, m, limit, &decision);
}

inline bool trimming_suffix(BitParallelEngine *engine, DiffSearch *search, const SearchTask &t) {
    const int32_t g = common_suffix_start(search, t.x0, t.n, t.y0, t.m, t.e);
    const int32_t new_suffix_start = g - (t.n - t.m);
    if (!diff_search_push(search, match_task(t.x0 + g, t.n - g))) {
        return false;
    }
    if (t.e == g) {
        return diff_search_report_insert(search, t.y0 + t.e, new_suffix_start - t.e);
    }
    if (t.e == new_suffix_start) {
        return diff_search_report_delete(search);
    }
    return middle(engine, search, t.x0 + t.e, g - t.e, t.y0 + t.e, new_suffix_start - t.e,
                  t.limit);
}

inline bool trimming_prefix(BitParallelEngine *engine, DiffSearch *search, const SearchTask &t) {
    const int32_t f = common_prefix_length(search, t.x0, t.n, t.y0, t.m);
    if (!diff_search_report_match(search, t.x0, f)) {
        return false;
    }
    if (f == t.n) {
        return diff_search_report_insert(search, t.y0 + f, t.m - f);
    }
    if (f == t.m) {
        return diff_search_report_delete(search);
    }
    return middle(engine, search, t.x0 + f, t.n - f, t.y0 + f, t.m - f, t.limit);
}

inline bool run_task(BitParallelEngine *engine, DiffSearch *search, SearchTask task) {
    switch (task.kind) {
    case TASK_SOLVE: {
        const int32_t p = common_prefix_length(search, task.x0, task.n, task.y0, task.m);
        if (!diff_search_report_match(search, task.x0, p)) {
            return false;
        }
        task.e = p;
        task.limit = search->iteration_limit;
        return trimming_suffix(engine, search, task);
    }
    case TASK_TRIM_SUFFIX:
        return trimming_suffix(engine, search, task);
    case TASK_TRIM_PREFIX:
        return trimming_prefix(engine, search, task);
    case TASK_MIDDLE_SNAKE:
        return middle(engine, search, task.x0, task.n, task.y0, task.m, task.limit);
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

} // namespace engine_solve_detail

// diff_search_solve (search, x0, n, y0, m) with the bit-parallel search.
inline bool engine_solve(BitParallelEngine *engine, DiffSearch *search, int32_t x0, int32_t n,
                         int32_t y0, int32_t m) {
    if (!diff_search_push(search, solve_task(x0, n, y0, m))) {
        return false;
    }
    SearchTask task;
    while (search_tasks_pop(&search->tasks, &task)) {
        if (!engine_solve_detail::run_task(engine, search, task)) {
            search_tasks_clear(&search->tasks);
            return false;
        }
    }
    return true;
}
