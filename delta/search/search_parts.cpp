#include "delta/search/search_parts.h"

#include <cstddef>
#include <new>

#include "core/memory.h"
#include "delta/search/search_limits.h"
#include "delta/search/search_run.h"
#include "delta/search/usable_cpus.h"

namespace {

enum PartState : int32_t {
    PART_OFFERED = 0,   // waiting for a worker or for the search to reach it
    PART_IN_PLACE = 1,  // reached first: solved by its owner, not recorded
    PART_TAKEN = 2,     // a worker solves it
    PART_DONE = 3,      // recorded in full
    PART_ABANDONED = 4, // the worker failed: the search solves it in place
};

std::atomic<int32_t> tests_min_split_iteration{-1};
std::atomic<int64_t> tests_min_part_area{-1};
std::atomic<uint64_t> threads_started{0};
std::atomic<uint64_t> solved_by_workers{0};

// The smallest part offered: the default, or the tests' own.
int64_t smallest_part_area() {
    const int64_t area = tests_min_part_area.load(std::memory_order_relaxed);
    return area >= 0 ? area : PARTS_MIN_AREA;
}

bool is_region(int32_t kind) {
    return kind == TASK_SOLVE || kind == TASK_TRIM_ONLY || kind == TASK_TRIM_SUFFIX ||
           kind == TASK_TRIM_PREFIX || kind == TASK_MIDDLE_SNAKE;
}

// The parts of a split decided late in a search, or by a fallback, are as
// dissimilar as their region: each costs about the square of its limit. Those
// of an early split, and small ones, cost less than the hand-over.
bool worth_a_worker(const SearchParts *parts, const DiffSearch *search, const SearchTask &task) {
    return is_region(task.kind) && search->split_iteration >= parts->min_split_iteration &&
           int64_t{task.n} * task.m >= parts->min_part_area;
}

bool plain_push(DiffSearch *search, const SearchTask &task) {
    return search_tasks_push(&search->tasks, task);
}

// --- solving a part on a worker's search ---

bool solver_start(PartSolver *solver, SearchParts *parts) {
    const DiffSearch *caller = parts->caller;
    solver->recording = nullptr;
    const SearchSink sink = part_recording_sink(&solver->recording);
    solver->search =
        diff_search_new(caller->old_view, caller->new_view, &sink,
                        static_cast<int32_t>(caller->store->store_limit), caller->iteration_limit);
    if (solver->search == nullptr) {
        return false;
    }
    solver->search->kernel = caller->kernel;
    solver->search->parts = parts;
    return true;
}

bool solve_part(PartSolver *solver, SearchPart *part) {
    solver->recording = &part->recording;
    solver->search->split_iteration = 0;
    return plain_push(solver->search, part->task) && diff_search_run(solver->search);
}

// Under the lock: the oldest offered part, now taken; null when none is.
SearchPart *take_offered(SearchParts *parts) {
    for (; parts->next_to_take < parts->part_count; ++parts->next_to_take) {
        SearchPart *part = parts->parts[parts->next_to_take];
        if (part->state == PART_OFFERED) {
            part->state = PART_TAKEN;
            ++parts->next_to_take;
            return part;
        }
    }
    return nullptr;
}

// Under the lock: publishes a worker's result.
void finish_part(SearchParts *parts, SearchPart *part, bool solved) {
    part->state = solved ? PART_DONE : PART_ABANDONED;
    if (solved) {
        solved_by_workers.fetch_add(1, std::memory_order_relaxed);
    } else {
        part_recording_release(&part->recording);
    }
    parts->changed.notify_all();
}

// Takes and solves one offered part; false when none is offered. Under the lock,
// which it releases while solving.
bool solve_one_offered(SearchParts *parts, PartSolver *solver,
                       std::unique_lock<std::mutex> &guard) {
    SearchPart *part = take_offered(parts);
    if (part == nullptr) {
        return false;
    }
    guard.unlock();
    const bool solved = solve_part(solver, part);
    guard.lock();
    finish_part(parts, part, solved);
    return true;
}

void worker_main(SearchParts *parts) {
    PartSolver solver{};
    if (!solver_start(&solver, parts)) {
        return; // no search of its own: this worker takes nothing
    }
    std::unique_lock<std::mutex> guard(parts->lock);
    while (!parts->stop.load(std::memory_order_relaxed)) {
        if (!solve_one_offered(parts, &solver, guard)) {
            parts->changed.wait(guard);
        }
    }
    guard.unlock();
    diff_search_free(solver.search);
}

// --- threads ---

// On the caller's thread, at the first offer: as many workers as may run beside it.
bool ensure_workers(SearchParts *parts, const DiffSearch *search) {
    if (search != parts->caller) {
        return true; // a worker's search: the workers run
    }
    if (!parts->threads_tried) {
        parts->threads_tried = true;
        const auto wanted = static_cast<size_t>(parts->thread_limit - 1);
        parts->threads =
            static_cast<std::thread *>(core_alloc_zeroed(wanted, sizeof(std::thread)));
        for (size_t t = 0; parts->threads != nullptr && t < wanted; ++t) {
            try {
                new (&parts->threads[t]) std::thread(worker_main, parts);
            } catch (...) {
                break; // fewer workers, not an error
            }
            ++parts->threads_started;
            threads_started.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return parts->threads_started > 0;
}

void join_workers(SearchParts *parts) {
    {
        std::lock_guard<std::mutex> guard(parts->lock);
        parts->stop.store(true, std::memory_order_relaxed);
    }
    parts->changed.notify_all();
    for (int32_t t = 0; t < parts->threads_started; ++t) {
        parts->threads[t].join();
        parts->threads[t].~thread();
    }
    core_free(parts->threads);
}

// --- the part table ---

// Under the lock: appends `part`; false when the table cannot grow.
bool add_part(SearchParts *parts, SearchPart *part, int32_t *index) {
    if (parts->part_count == parts->part_capacity) {
        const uint32_t capacity = parts->part_capacity == 0 ? 64 : 2 * parts->part_capacity;
        auto *table = capacity > 0x7FFFFFFFu ? nullptr
                                             : static_cast<SearchPart **>(core_realloc(
                                                   parts->parts, capacity * sizeof(SearchPart *)));
        if (table == nullptr) {
            return false;
        }
        parts->parts = table;
        parts->part_capacity = capacity;
    }
    *index = static_cast<int32_t>(parts->part_count);
    parts->parts[parts->part_count++] = part;
    return true;
}

SearchPart *part_at(SearchParts *parts, int32_t index) {
    std::lock_guard<std::mutex> guard(parts->lock);
    return parts->parts[index];
}

// --- the caller's thread ---

// Waits until a worker has finished `part`, solving offered parts meanwhile;
// gives the part's final state.
int32_t wait_for(SearchParts *parts, SearchPart *part) {
    if (!parts->helper_tried) {
        parts->helper_tried = true;
        solver_start(&parts->helper, parts);
    }
    std::unique_lock<std::mutex> guard(parts->lock);
    while (part->state == PART_TAKEN) {
        if (parts->helper.search == nullptr || !solve_one_offered(parts, &parts->helper, guard)) {
            parts->changed.wait(guard);
        }
    }
    return part->state;
}

bool schedule_replay(DiffSearch *search, int32_t index, int32_t from) {
    return plain_push(search, replay_task(index, from));
}

SearchParts *parts_new(DiffSearch *caller, int32_t thread_limit) {
    auto *parts = static_cast<SearchParts *>(core_alloc_zeroed(1, sizeof(SearchParts)));
    if (parts == nullptr) {
        return nullptr;
    }
    new (&parts->stop) std::atomic<bool>(false);
    new (&parts->lock) std::mutex();
    new (&parts->changed) std::condition_variable();
    parts->caller = caller;
    parts->thread_limit = thread_limit;
    const int32_t min_split_iteration = tests_min_split_iteration.load(std::memory_order_relaxed);
    parts->min_split_iteration =
        min_split_iteration >= 0 ? min_split_iteration : PARTS_MIN_SPLIT_ITERATION;
    parts->min_part_area = smallest_part_area();
    return parts;
}

void parts_free(SearchParts *parts) {
    join_workers(parts);
    diff_search_free(parts->helper.search);
    for (uint32_t p = 0; p < parts->part_count; ++p) {
        part_recording_release(&parts->parts[p]->recording);
        core_free(parts->parts[p]);
    }
    core_free(parts->parts);
    parts->changed.~condition_variable();
    parts->lock.~mutex();
    parts->stop.~atomic();
    core_free(parts);
}

} // namespace

void search_parts_attach(DiffSearch *search, int32_t worker_count, int32_t n, int32_t m) {
    search->parts = nullptr;
    // Every part lies within the region: none of a small one reaches a worker.
    if (int64_t{n} * m < smallest_part_area()) {
        return;
    }
    const int32_t threads = search_worker_count(worker_count);
    search->parts = threads > 1 ? parts_new(search, threads) : nullptr;
}

void search_parts_detach(DiffSearch *search) {
    if (search->parts != nullptr) {
        parts_free(search->parts);
        search->parts = nullptr;
    }
}

bool diff_search_solve_on_threads(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                                  int32_t worker_count) {
    search_parts_attach(search, worker_count, n, m);
    const bool solved = diff_search_solve(search, x0, n, y0, m);
    search_parts_detach(search);
    return solved;
}

bool search_parts_offer(DiffSearch *search, const SearchTask &task) {
    SearchParts *parts = search->parts;
    if (!worth_a_worker(parts, search, task) || !ensure_workers(parts, search)) {
        return plain_push(search, task);
    }
    auto *part = static_cast<SearchPart *>(core_alloc_zeroed(1, sizeof(SearchPart)));
    if (part == nullptr) {
        return plain_push(search, task); // no record: the step stays with this search
    }
    part->task = task;
    part->state = PART_OFFERED;
    int32_t index = 0;
    {
        std::lock_guard<std::mutex> guard(parts->lock);
        if (!add_part(parts, part, &index)) {
            core_free(part);
            return plain_push(search, task);
        }
    }
    parts->changed.notify_one();
    return plain_push(search, part_task(index));
}

bool search_parts_reach(DiffSearch *search, int32_t index) {
    SearchParts *parts = search->parts;
    SearchPart *part = nullptr;
    int32_t state = PART_OFFERED;
    {
        std::lock_guard<std::mutex> guard(parts->lock);
        part = parts->parts[index];
        state = part->state;
        if (state == PART_OFFERED) {
            part->state = PART_IN_PLACE;
        }
    }
    if (state == PART_OFFERED) {
        return plain_push(search, part->task);
    }
    if (search != parts->caller) {
        // A worker: the part's reports belong here in its own recording.
        return part_recording_add(part_recording_target(&search->sink),
                                  PartReport{PART_REPORT_PART, index, 0});
    }
    if (wait_for(parts, part) == PART_DONE) {
        return schedule_replay(search, index, 0);
    }
    return plain_push(search, part->task); // given up by its worker: solved here
}

bool search_parts_replay(DiffSearch *search, int32_t index, int32_t from) {
    PartRecording *recording = &part_at(search->parts, index)->recording;
    for (uint32_t r = static_cast<uint32_t>(from); r < recording->count; ++r) {
        const PartReport report = recording->reports[r];
        bool reported = true;
        switch (report.kind) {
        case PART_REPORT_MATCH:
            reported = diff_search_report_match(search, report.first, report.second);
            break;
        case PART_REPORT_INSERT:
            reported = diff_search_report_insert(search, report.first, report.second);
            break;
        case PART_REPORT_DELETE:
            reported = diff_search_report_delete(search);
            break;
        default: // another part's reports come here: replay them, then the rest
            if (r + 1 < recording->count) {
                if (!schedule_replay(search, index, static_cast<int32_t>(r + 1))) {
                    return false;
                }
            } else {
                part_recording_release(recording);
            }
            return search_parts_reach(search, report.first);
        }
        if (!reported) {
            return false;
        }
    }
    part_recording_release(recording); // replayed in full: its memory goes back now
    return true;
}

bool search_parts_stopped(const SearchParts *parts) {
    return parts->stop.load(std::memory_order_relaxed);
}

void search_parts_thresholds_for_tests(int32_t min_split_iteration, int64_t min_part_area) {
    tests_min_split_iteration.store(min_split_iteration, std::memory_order_relaxed);
    tests_min_part_area.store(min_part_area, std::memory_order_relaxed);
}

SearchPartsTally search_parts_tally() {
    return SearchPartsTally{threads_started.load(std::memory_order_relaxed),
                            solved_by_workers.load(std::memory_order_relaxed)};
}
