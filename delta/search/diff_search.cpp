#include "delta/search/diff_search.h"

#include "core/memory.h"
#include "delta/search/search_parts.h"
#include "delta/search/search_steps.h"

namespace {

bool tracker_match(void *tracker, int32_t old_position, int32_t length) {
    return run_tracker_match(static_cast<RunTracker *>(tracker), old_position, length);
}

bool tracker_insert(void *tracker, int32_t new_position, int32_t length) {
    return run_tracker_insert(static_cast<RunTracker *>(tracker), new_position, length);
}

bool tracker_delete(void *tracker) {
    return run_tracker_delete(static_cast<RunTracker *>(tracker));
}

void no_event(void *, int32_t, int32_t, int32_t) {}

bool run_task(DiffSearch *search, SearchTask task) {
    switch (task.kind) {
    case TASK_SOLVE: {
        int32_t p = common_prefix_length(search, task.x0, task.n, task.y0, task.m);
        if (!diff_search_report_match(search, task.x0, p)) {
            return false;
        }
        task.e = p;
        task.limit = search->iteration_limit;
        return solve_trimming_suffix(search, task);
    }
    case TASK_TRIM_SUFFIX:
        return solve_trimming_suffix(search, task);
    case TASK_TRIM_PREFIX:
        return solve_trimming_prefix(search, task);
    case TASK_MIDDLE_SNAKE:
        return find_middle_snake(search, task.x0, task.n, task.y0, task.m, task.limit);
    case TASK_MATCH:
        return diff_search_report_match(search, task.x0, task.n);
    case TASK_INSERT:
        return diff_search_report_insert(search, task.y0, task.m);
    case TASK_DELETE:
        return diff_search_report_delete(search);
    case TASK_PART:
        return search_parts_reach(search, task.x0);
    case TASK_REPLAY:
        return search_parts_replay(search, task.x0, task.n);
    default:
        return false;
    }
}

} // namespace

SearchSink tracker_sink(RunTracker *tracker) {
    return SearchSink{tracker_match, tracker_insert, tracker_delete, no_event, tracker};
}

DiffSearch *diff_search_new(const ByteBuffer *old_view, const ByteBuffer *new_view,
                            const SearchSink *sink, int32_t store_limit, int32_t iteration_limit) {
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
    search->sink = *sink;
    search->iteration_limit = iteration_limit;
    search->kernel = search_kernel_active();
    return search;
}

void diff_search_free(DiffSearch *search) {
    if (search == nullptr) {
        return;
    }
    diagonal_store_free(search->store);
    search_tasks_release(&search->tasks);
    core_free(search);
}

bool diff_search_run(DiffSearch *search) {
    SearchTask task;
    while (search_tasks_pop(&search->tasks, &task)) {
        if (!run_task(search, task)) {
            search_tasks_clear(&search->tasks);
            return false;
        }
    }
    return true;
}

bool diff_search_solve(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m) {
    return diff_search_push(search, TASK_SOLVE, x0, n, y0, m, 0, search->iteration_limit) &&
           diff_search_run(search);
}

bool diff_search_out_of_memory(const DiffSearch *search) {
    return search->tasks.out_of_memory || search->store->out_of_memory;
}
