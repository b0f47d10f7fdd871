/*
 * Runs a search's work stack: each solve pushes one region task, then pops tasks until none
 * remain. Each popped task is sent by its kind to a region solver, to a report on the sink, or to
 * the thread layer's part hooks. A region's steps push more tasks onto the same stack, so the loop
 * ends only when all are done or one fails. effort_solve first adjusts the iteration limit, then
 * picks a full search or a trim-only script.
 */
#include "delta/search/search_run.h"

#include "delta/effort/search_effort.h"
#include "delta/search/search_steps.h"

namespace {

bool run_task(DiffSearch *search, const SearchTask &task) {
    switch (task.kind) {
    case TASK_SOLVE:
        return solve_region(search, task, MIDDLE_SEARCHED);
    case TASK_TRIM_ONLY:
        return solve_region(search, task, MIDDLE_REPLACED);
    case TASK_TRIM_SUFFIX:
        return solve_trimming_suffix(search, task);
    case TASK_TRIM_PREFIX:
        return solve_trimming_prefix(search, task);
    case TASK_MIDDLE_SNAKE:
        return diff_search_decide(search, task.region, task.limit);
    case TASK_MATCH:
        return diff_search_report_match(search, task.region.x0, task.region.n);
    case TASK_INSERT:
        return diff_search_report_insert(search, task.region.y0, task.region.m);
    case TASK_DELETE:
        return diff_search_report_delete(search);
    case TASK_PART: // only the thread layer schedules these, so its hooks are set
        return search->hooks->reach(search->hooks_context, search, task.part);
    case TASK_REPLAY:
        return search->hooks->replay(search->hooks_context, search, task.part, task.from);
    // An unknown kind fails the run like any failed step.
    default:
        return false;
    }
}

} // namespace

bool diff_search_run(DiffSearch *search) {
    SearchTask task;
    while (search_tasks_pop(&search->tasks, &task)) {
        if (!run_task(search, task)) {
            // Drops the pending tasks, so a later solve on the same search does not run leftovers
            // of this failed one.
            search_tasks_clear(&search->tasks);
            return false;
        }
    }
    return true;
}

bool diff_search_solve(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m) {
    return diff_search_push(search, solve_task(SearchRegion{x0, n, y0, m})) && diff_search_run(search);
}

bool trim_only_script(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m) {
    return diff_search_push(search, trim_only_task(SearchRegion{x0, n, y0, m})) && diff_search_run(search);
}

bool effort_solve(DiffSearch *search, int32_t mode, int32_t x0, int32_t n, int32_t y0, int32_t m) {
    // The adjusted limit replaces the search's own, so it stays for any later solve on this
    // search.
    search->iteration_limit = effort_iteration_limit(mode, search->iteration_limit, n, m);
    return mode == EFFORT_MODE_TRIM_ONLY ? trim_only_script(search, x0, n, y0, m)
                                         : diff_search_solve(search, x0, n, y0, m);
}
