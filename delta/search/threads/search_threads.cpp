#include "delta/search/threads/search_threads.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>

#include "core/address_space.h"
#include "core/memory.h"
#include "delta/search/bit_parallel/bit_parallel_engine.h"
#include "delta/search/search_run.h"
#include "delta/search/threads/part_recording.h"
#include "delta/search/threads/search_bands.h"
#include "delta/search/threads/worker_count.h"
#include "delta/search/threads/worker_pool.h"

namespace {

enum PartState : int32_t {
    PART_OFFERED = 0,   // waiting for a worker or for the search to reach it
    PART_IN_PLACE = 1,  // reached first: solved by its owner, not recorded
    PART_TAKEN = 2,     // a worker solves it
    PART_DONE = 3,      // recorded in full
    PART_ABANDONED = 4, // the worker failed: the search solves it in place
};

// A part and its recording. `state` is read and written under the lock; the
// recording only by the worker that took the part until it is done, then only
// by the caller's thread.
struct SearchPart {
    SearchTask task;
    int32_t state;
    PartRecording recording;
};

// A search that solves parts (a worker's, or the caller's thread's while it
// waits) and the recording of the part it solves now. Its sink and its hooks
// keep the solver's address, so a solver is never copied or moved.
struct PartSolver {
    SearchParts *parts = nullptr;
    DiffSearch *search = nullptr;
    PartRecording *recording = nullptr;
    // Its wide searches' bands, while no other search holds them.
    BandTeam team{};
    WideRunner wide{};
    BandSearch band_search{};
    BandTally band_tally{};

    PartSolver() = default;
    PartSolver(const PartSolver &) = delete;
    PartSolver &operator=(const PartSolver &) = delete;
    PartSolver(PartSolver &&) = delete;
    PartSolver &operator=(PartSolver &&) = delete;
};

// The parts in the order offered (index = the task's `part`); grown by
// doubling. Read and written under the lock of the record of parts.
struct PartTable {
    SearchPart **parts;
    uint32_t count;
    uint32_t capacity;
    uint32_t next_to_take; // parts before it are no longer offered
};

// Appends `part`; false when the table cannot grow.
bool part_table_add(PartTable *table, SearchPart *part, int32_t *index) {
    if (table->count == table->capacity) {
        const uint32_t capacity = table->capacity == 0 ? 64 : 2 * table->capacity;
        auto *parts = capacity > 0x7FFFFFFFu ? nullptr
                                             : static_cast<SearchPart **>(core_realloc(
                                                   table->parts, capacity * sizeof(SearchPart *)));
        if (parts == nullptr) {
            return false;
        }
        table->parts = parts;
        table->capacity = capacity;
    }
    *index = static_cast<int32_t>(table->count);
    table->parts[table->count++] = part;
    return true;
}

// Frees every part, its recording and the table.
void part_table_release(PartTable *table) {
    for (uint32_t p = 0; p < table->count; ++p) {
        part_recording_release(&table->parts[p]->recording);
        core_free(table->parts[p]);
    }
    core_free(table->parts);
    *table = PartTable{};
}

} // namespace

// Made by parts_new and freed by parts_free; its lock, its threads and its
// helper's address are taken, so it is never copied or moved.
struct SearchParts {
    DiffSearch *caller = nullptr; // the search whose sink is the tracker
    ThreadSettings settings{};
    std::atomic<bool> stop{false}; // set once, when the search ends; workers then quit
    std::mutex lock;
    std::condition_variable changed; // a part offered or finished, or stop
    PartTable table{};
    MemoryBudget budget;    // what the parts' recordings and the workers' grids hold
    uint32_t in_flight = 0; // parts offered or taken, not yet reached or finished
    SearchBands bands;      // the caller's search's iterations while nothing else runs
    // Counted under the lock: the diff's statistics.
    int64_t parts_solved = 0;
    int64_t grid_searches = 0; // by the workers' searches and the helper's
    BandTally band_tally{};    // of the same searches
    // Only the caller's thread touches these.
    WorkerPool *workers = nullptr;
    int32_t thread_count = 0;
    bool helper_tried = false;
    PartSolver helper; // the caller's thread's solver for parts it takes while waiting

    SearchParts() = default;
    SearchParts(const SearchParts &) = delete;
    SearchParts &operator=(const SearchParts &) = delete;
    SearchParts(SearchParts &&) = delete;
    SearchParts &operator=(SearchParts &&) = delete;
};

namespace {

// The edits a part is expected to hold, as its split said, never more than
// its bytes.
int64_t expected_edits(const SearchTask &task) {
    const int64_t bytes = int64_t{task.region.n} + task.region.m;
    return task.edits < bytes ? task.edits : bytes;
}

// A search costs about the square of its edits in visits; parts of less work,
// and small ones, cost less than the hand-over.
bool worth_a_worker(const ThreadSettings &settings, const SearchTask &task) {
    const bool region = task.kind == TASK_SOLVE || task.kind == TASK_TRIM_ONLY ||
                        task.kind == TASK_TRIM_SUFFIX || task.kind == TASK_TRIM_PREFIX ||
                        task.kind == TASK_MIDDLE_SNAKE;
    if (!region || int64_t{task.region.n} * task.region.m < settings.min_part_area) {
        return false;
    }
    const int64_t edits = expected_edits(task);
    return edits * edits >= settings.min_part_work;
}

bool plain_push(DiffSearch *search, const SearchTask &task) {
    return search_tasks_push(&search->tasks, task);
}

// --- the parts ---

SearchPart *part_at(SearchParts *parts, int32_t index) {
    std::lock_guard<std::mutex> guard(parts->lock);
    return parts->table.parts[index];
}

// Offers `task` as a part and schedules the point where the search reaches it.
bool offer_part(SearchParts *parts, DiffSearch *search, const SearchTask &task) {
    auto *part = static_cast<SearchPart *>(core_alloc_zeroed(1, sizeof(SearchPart)));
    if (part == nullptr) {
        return plain_push(search, task); // no record: the step stays with this search
    }
    part->task = task;
    part->state = PART_OFFERED;
    part->recording.budget = &parts->budget;
    part->recording.fold = parts->caller->sink.fold;
    int32_t index = 0;
    {
        std::lock_guard<std::mutex> guard(parts->lock);
        if (!part_table_add(&parts->table, part, &index)) {
            core_free(part);
            return plain_push(search, task);
        }
        ++parts->in_flight;
        search_bands_parts_changed(&parts->bands, 1, 1);
    }
    parts->changed.notify_one();
    return plain_push(search, part_task(index));
}

// The search reaches part `index`: a part still offered is its own to solve
// (true in *in_place, and its step scheduled); else *taken is the part.
bool claim_part(SearchParts *parts, DiffSearch *search, int32_t index, SearchPart **taken,
                bool *in_place) {
    SearchPart *part = nullptr;
    {
        std::lock_guard<std::mutex> guard(parts->lock);
        part = parts->table.parts[index];
        *in_place = part->state == PART_OFFERED;
        if (*in_place) {
            part->state = PART_IN_PLACE;
            --parts->in_flight;
            search_bands_parts_changed(&parts->bands, -1, -1);
        }
    }
    *taken = part;
    return *in_place ? plain_push(search, part->task) : true;
}

// --- a solver's search: the hooks of the searches that record parts ---

bool solver_offer(void *context, DiffSearch *search, const SearchTask &task) {
    SearchParts *parts = static_cast<PartSolver *>(context)->parts;
    return worth_a_worker(parts->settings, task) ? offer_part(parts, search, task)
                                                         : plain_push(search, task);
}

// A part another worker took: its reports belong here in this solver's
// recording, by reference.
bool solver_reach(void *context, DiffSearch *search, int32_t index) {
    auto *solver = static_cast<PartSolver *>(context);
    SearchPart *part = nullptr;
    bool in_place = false;
    if (!claim_part(solver->parts, search, index, &part, &in_place)) {
        return false;
    }
    return in_place ||
           part_recording_add(solver->recording, PartReport{PART_REPORT_PART, index, 0});
}

// A solver records references and never replays: its owner does.
bool solver_replay(void *, DiffSearch *, int32_t, int32_t) {
    return false;
}

bool solver_stopped(const void *context) {
    return static_cast<const PartSolver *>(context)->parts->stop.load(std::memory_order_relaxed);
}

// A worker's searches run alone: the bands are the caller's.
constexpr SearchHooks SOLVER_HOOKS = {solver_offer, solver_reach, solver_replay, solver_stopped};

// Holds the bands for one search and calls the threads that wait to them;
// null when another search holds them.
SearchBands *open_shared_bands(SearchParts *parts) {
    if (!search_bands_hold(&parts->bands, parts->thread_count)) {
        return nullptr;
    }
    {
        // No wake-up is lost between a waiting thread's test and its wait.
        std::lock_guard<std::mutex> guard(parts->lock);
    }
    parts->changed.notify_all();
    return &parts->bands;
}

// A solver's wide searches take the bands when no other search holds them.
SearchBands *solver_open_bands(void *context) {
    SearchParts *parts = static_cast<PartSolver *>(context)->parts;
    return open_shared_bands(parts);
}

bool solver_take(void *context, DiffSearch *search, const SearchRegion &region, int32_t limit) {
    auto *solver = static_cast<PartSolver *>(context);
    if (!search_bands_may_split(&solver->parts->settings, region.n, region.m, limit)) {
        return false;
    }
    search_bands_begin(&solver->band_search, &solver->team, &solver->parts->settings, search,
                       region);
    return true;
}

int32_t solver_run(void *context, int32_t i, int32_t last, Meeting *meeting, int32_t *pass) {
    return search_bands_run(&static_cast<PartSolver *>(context)->band_search, i, last, meeting,
                            pass);
}

void solver_finish(void *context) {
    auto *solver = static_cast<PartSolver *>(context);
    search_bands_finish(&solver->band_search, &solver->band_tally);
}

bool solver_start(PartSolver *solver) {
    const DiffSearch *caller = solver->parts->caller;
    solver->recording = nullptr;
    const SearchSink sink = part_recording_sink(&solver->recording);
    solver->search = diff_search_new(caller->old_view, caller->new_view, &sink, &caller->engine,
                                     static_cast<int32_t>(caller->store->store_limit),
                                     caller->iteration_limit);
    if (solver->search == nullptr) {
        return false;
    }
    solver->search->kernel = caller->kernel;
    solver->search->memory_budget = &solver->parts->budget;
    solver->search->hooks = &SOLVER_HOOKS;
    solver->search->hooks_context = solver;
    solver->team = BandTeam{solver_open_bands, solver};
    solver->wide = WideRunner{solver_take, solver_run, solver_finish, solver};
    solver->search->wide = &solver->wide;
    return true;
}

bool solve_part(PartSolver *solver, SearchPart *part) {
    solver->recording = &part->recording;
    return plain_push(solver->search, part->task) && diff_search_run(solver->search) &&
           part_recording_finish(&part->recording);
}

// Under the lock: the oldest offered part, now taken; null when none is, or
// when the recordings hold all the budget (replays give it back).
SearchPart *take_offered(SearchParts *parts) {
    if (recording_budget_spent(&parts->budget)) {
        return nullptr;
    }
    PartTable &table = parts->table;
    for (; table.next_to_take < table.count; ++table.next_to_take) {
        SearchPart *part = table.parts[table.next_to_take];
        if (part->state == PART_OFFERED) {
            part->state = PART_TAKEN;
            ++table.next_to_take;
            search_bands_parts_changed(&parts->bands, -1, 0);
            return part;
        }
    }
    return nullptr;
}

// Under the lock: publishes a solver's result.
void finish_part(SearchParts *parts, SearchPart *part, bool solved) {
    part->state = solved ? PART_DONE : PART_ABANDONED;
    --parts->in_flight;
    search_bands_parts_changed(&parts->bands, 0, -1);
    if (solved) {
        ++parts->parts_solved;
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

// A solver's search ends: its grid searches go into the diff's count.
void solver_end(SearchParts *parts, PartSolver *solver) {
    if (solver->search == nullptr) {
        return;
    }
    const auto grid_searches = static_cast<int64_t>(bit_parallel_tally(solver->search).by_grids);
    {
        std::lock_guard<std::mutex> guard(parts->lock);
        parts->grid_searches += grid_searches;
        band_tally_add(&parts->band_tally, solver->band_tally);
    }
    diff_search_free(solver->search);
    solver->search = nullptr;
}

// Under the lock: whether a thread with no part to take should help the bands
// (none is waiting for a thread: one the budget holds back is not taken).
bool bands_need_help(SearchParts *parts) {
    return search_bands_are_open(&parts->bands) &&
           parts->bands.parts_waiting.load(std::memory_order_relaxed) == 0;
}

void worker_main(void *context) {
    auto *parts = static_cast<SearchParts *>(context);
    PartSolver solver;
    solver.parts = parts;
    if (!solver_start(&solver)) {
        return; // no search of its own: this worker takes nothing
    }
    std::unique_lock<std::mutex> guard(parts->lock);
    while (!parts->stop.load(std::memory_order_relaxed)) {
        if (solve_one_offered(parts, &solver, guard)) {
            continue;
        }
        if (bands_need_help(parts)) {
            guard.unlock();
            search_bands_help(&parts->bands, nullptr);
            guard.lock();
        } else {
            parts->changed.wait(guard);
        }
    }
    guard.unlock();
    solver_end(parts, &solver);
}

// --- the record and its threads ---

// Stops and joins the workers, adds what the diff did to `statistics` (when
// not null), and frees everything.
void parts_free(SearchParts *parts, DiffStatistics *statistics) {
    if (parts == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(parts->lock);
        parts->stop.store(true, std::memory_order_relaxed);
    }
    parts->changed.notify_all();
    worker_pool_free(parts->workers);
    solver_end(parts, &parts->helper);
    part_table_release(&parts->table);
    if (statistics != nullptr) {
        statistics->threads_started += parts->thread_count;
        statistics->parts_solved_by_workers += parts->parts_solved;
        statistics->grid_searches += parts->grid_searches;
        band_tally_statistics(parts->band_tally, statistics);
        statistics->growths_refused +=
            static_cast<int64_t>(parts->budget.refused.load(std::memory_order_relaxed));
        statistics->peak_held += parts->budget.peak.load(std::memory_order_relaxed);
    }
    delete parts;
}

// The record with as many workers running as may run beside the caller's
// thread (`thread_limit` - 1); null when memory runs out or no thread starts.
SearchParts *parts_new(DiffSearch *caller, const ThreadSettings &settings, int32_t thread_limit) {
    auto *parts = new (std::nothrow) SearchParts();
    if (parts == nullptr) {
        return nullptr;
    }
    parts->caller = caller;
    parts->settings = settings;
    parts->helper.parts = parts;
    const int64_t workers = thread_limit - 1;
    parts->budget.limit = settings.memory_per_worker > INT64_MAX / 2 / workers
                              ? INT64_MAX / 2 // no cap worth the name, and no overflow
                              : settings.memory_per_worker * workers;
    parts->workers = worker_pool_new(thread_limit - 1, worker_main, parts);
    parts->thread_count = worker_pool_size(parts->workers);
    if (parts->thread_count == 0) {
        parts_free(parts, nullptr);
        return nullptr;
    }
    return parts;
}

// --- the caller's search: the hooks attaching sets ---

// Waits until a worker has finished `part`, solving offered parts meanwhile;
// gives the part's final state.
int32_t wait_for(SearchParts *parts, SearchPart *part) {
    if (!parts->helper_tried) {
        parts->helper_tried = true;
        solver_start(&parts->helper);
    }
    std::unique_lock<std::mutex> guard(parts->lock);
    while (part->state == PART_TAKEN) {
        if (parts->helper.search != nullptr && solve_one_offered(parts, &parts->helper, guard)) {
            continue;
        }
        if (bands_need_help(parts)) {
            // Until a part finishes: maybe the one awaited.
            const uint32_t finished = parts->bands.parts_finished.load(std::memory_order_relaxed);
            guard.unlock();
            search_bands_help(&parts->bands, &finished);
            guard.lock();
        } else {
            parts->changed.wait(guard);
        }
    }
    return part->state;
}

bool reach_in_caller(SearchParts *parts, DiffSearch *search, int32_t index) {
    SearchPart *part = nullptr;
    bool in_place = false;
    if (!claim_part(parts, search, index, &part, &in_place)) {
        return false;
    }
    if (in_place) {
        return true;
    }
    if (wait_for(parts, part) == PART_DONE) {
        return plain_push(search, replay_task(index, 0));
    }
    return plain_push(search, part->task); // given up by its worker: solved here
}

// Of `threads` (the caller's included), those that fit the process's
// address-space limit, if it has one, beside what the caller's own work may
// still map: each worker costs its stack, what the C heap reserves for its
// thread, and its share of the budget. A worker that would not fit could
// starve the caller, and a diff that one thread finishes must finish on any
// number.
int32_t threads_that_fit(int32_t threads, const ThreadAttachment *attachment) {
    const int64_t left = threads > 1 ? core_address_space_left() : -1;
    if (left < 0) {
        return threads;
    }
    const int64_t spare = left - attachment->caller_reserve;
    const int64_t fixed = static_cast<int64_t>(WORKER_STACK_BYTES) + core_heap_reserve_per_thread();
    const int64_t share = attachment->settings.memory_per_worker;
    if (spare <= fixed || share >= spare - fixed) {
        return 1;
    }
    const int64_t workers = spare / (fixed + share);
    return workers < threads - 1 ? static_cast<int32_t>(workers) + 1 : threads;
}

// The record of parts, made at the first part worth a worker; null while the
// search stays alone.
SearchParts *parts_of(ThreadAttachment *attachment, DiffSearch *search) {
    if (attachment->parts == nullptr && !attachment->declined) {
        const int32_t threads =
            threads_that_fit(search_worker_count(attachment->worker_count), attachment);
        attachment->parts =
            threads > 1 ? parts_new(search, attachment->settings, threads) : nullptr;
        attachment->declined = attachment->parts == nullptr;
    }
    return attachment->parts;
}

bool caller_offer(void *context, DiffSearch *search, const SearchTask &task) {
    auto *attachment = static_cast<ThreadAttachment *>(context);
    if (!worth_a_worker(attachment->settings, task)) {
        return plain_push(search, task);
    }
    SearchParts *parts = parts_of(attachment, search);
    return parts != nullptr ? offer_part(parts, search, task) : plain_push(search, task);
}

// Part steps exist only once the record does.
bool caller_reach(void *context, DiffSearch *search, int32_t index) {
    return reach_in_caller(static_cast<ThreadAttachment *>(context)->parts, search, index);
}

// A replayed recording's memory goes back now; workers that stopped taking
// parts for the budget may take one again.
void release_replayed(SearchParts *parts, PartRecording *recording) {
    const bool was_spent = recording_budget_spent(&parts->budget);
    part_recording_release(recording);
    if (was_spent) {
        {
            // No wake-up is lost between a worker's test and its wait.
            std::lock_guard<std::mutex> guard(parts->lock);
        }
        parts->changed.notify_all();
    }
}

bool replay_report(DiffSearch *search, const PartReport &report) {
    switch (report.kind) {
    case PART_REPORT_MATCH:
        return diff_search_report_match(search, report.first, report.second);
    case PART_REPORT_INSERT:
        return diff_search_report_insert(search, report.first, report.second);
    default:
        return diff_search_report_delete(search);
    }
}

bool caller_replay(void *context, DiffSearch *search, int32_t index, int32_t from) {
    SearchParts *parts = static_cast<ThreadAttachment *>(context)->parts;
    PartRecording *recording = &part_at(parts, index)->recording;
    PartRecordingReader reader = part_recording_reader(recording, static_cast<uint32_t>(from));
    PartReport report{};
    while (part_recording_next(&reader, &report)) {
        if (report.kind != PART_REPORT_PART) {
            if (!replay_report(search, report)) {
                return false;
            }
            continue;
        }
        // Another part's reports come here: replay them, then the rest.
        if (reader.offset < recording->size) {
            if (!plain_push(search, replay_task(index, static_cast<int32_t>(reader.offset)))) {
                return false;
            }
        } else {
            release_replayed(parts, recording);
        }
        return reach_in_caller(parts, search, report.first);
    }
    release_replayed(parts, recording); // replayed in full
    return true;
}

// The caller's search ends with the diff: nothing stops it from outside.
bool caller_stopped(const void *) {
    return false;
}

// --- the caller's wide searches in bands over the waiting workers ---

// Starts the workers the first time and lets them take the bands.
SearchBands *open_bands(void *context) {
    auto *attachment = static_cast<ThreadAttachment *>(context);
    SearchParts *parts = parts_of(attachment, attachment->search);
    if (parts == nullptr) {
        return nullptr;
    }
    return open_shared_bands(parts);
}

// The caller's search takes the bands when no other search holds them; the
// threads no part keeps busy help.
bool wide_take(void *context, DiffSearch *search, const SearchRegion &region, int32_t limit) {
    auto *attachment = static_cast<ThreadAttachment *>(context);
    if (attachment->declined ||
        !search_bands_may_split(&attachment->settings, region.n, region.m, limit)) {
        return false;
    }
    search_bands_begin(&attachment->band_search, &attachment->team, &attachment->settings, search,
                       region);
    return true;
}

int32_t wide_run(void *context, int32_t i, int32_t last, Meeting *meeting, int32_t *pass) {
    auto *attachment = static_cast<ThreadAttachment *>(context);
    return search_bands_run(&attachment->band_search, i, last, meeting, pass);
}

void wide_finish(void *context) {
    auto *attachment = static_cast<ThreadAttachment *>(context);
    search_bands_finish(&attachment->band_search, &attachment->band_tally);
}

constexpr SearchHooks CALLER_HOOKS = {caller_offer, caller_reach, caller_replay, caller_stopped};

} // namespace

void search_threads_attach(ThreadAttachment *attachment, DiffSearch *search,
                           int32_t worker_count, const ThreadSettings *settings, int32_t n,
                           int32_t m, int64_t caller_reserve) {
    *attachment = ThreadAttachment{};
    attachment->settings = *settings;
    attachment->worker_count = worker_count;
    attachment->caller_reserve = caller_reserve;
    search->hooks = nullptr;
    search->hooks_context = nullptr;
    search->wide = nullptr;
    // One thread wants no worker; and every part lies within the region, so
    // none of a small one reaches a worker.
    if (worker_count == 1 || int64_t{n} * m < settings->min_part_area) {
        return;
    }
    attachment->search = search;
    attachment->team = BandTeam{open_bands, attachment};
    attachment->wide = WideRunner{wide_take, wide_run, wide_finish, attachment};
    search->hooks = &CALLER_HOOKS;
    search->hooks_context = attachment;
    search->wide = &attachment->wide;
}

void search_threads_detach(ThreadAttachment *attachment, DiffSearch *search,
                           DiffStatistics *statistics) {
    parts_free(attachment->parts, statistics);
    if (statistics != nullptr) {
        band_tally_statistics(attachment->band_tally, statistics);
    }
    attachment->parts = nullptr;
    search->hooks = nullptr;
    search->hooks_context = nullptr;
    search->wide = nullptr;
}
