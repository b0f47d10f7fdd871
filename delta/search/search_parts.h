// Parts of one search solved on several threads, with the reports that reach
// the tracker exactly those of the one-thread search.
//
// After a split, the parts of a region are independent: each is solved from
// its own bytes and limit, and only the order of their reports ties them
// together. A part large enough to pay for a thread is offered when it is
// scheduled; an idle worker (with its own search: store, work stack, sink)
// takes the oldest offered part, the one furthest from being reached, and
// records its reports. When the search reaches a part, a part nobody took is
// solved in place, as without workers; a part a worker took is waited for and
// its recording replayed there. A worker that reaches a part another worker
// took records a reference to it, which the replay follows. So the tracker,
// the builder and its budget see the one-thread sequence, and the delta is
// the same for any number of threads.
//
// A worker whose part fails (memory, a refused store, a stop) gives it up and
// the caller's thread solves it in place, as the one-thread search would. When
// the search ends, for any reason, the workers are told to stop and joined.
// Threads start on the first part offered, so a search that never splits a
// large region starts none; a thread that cannot be started means fewer
// workers. Workers never touch the caller's sink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "delta/search/diff_search.h"
#include "delta/search/part_recording.h"

// A part and its recording. `state` is read and written under the lock; the
// recording only by the worker that took the part until it is done, then only
// by the caller's thread.
struct SearchPart {
    SearchTask task;
    int32_t state;
    PartRecording recording;
};

// The caller's thread's search and the worker searches each have one:
// `recording` is the part being solved, where the sink writes.
struct PartSolver {
    DiffSearch *search;
    PartRecording *recording;
};

struct SearchParts {
    DiffSearch *caller;   // the search whose sink is the tracker
    int32_t thread_limit; // threads the diff may run, the caller's included
    int32_t min_split_iteration;
    int64_t min_part_area;
    std::atomic<bool> stop; // set once, when the search ends; workers then quit
    std::mutex lock;
    std::condition_variable changed; // a part offered or finished, or stop
    SearchPart **parts;              // in the order offered; index = the task's x0
    uint32_t part_count;
    uint32_t part_capacity;
    uint32_t next_to_take; // parts before it are no longer offered
    // Only the caller's thread touches these.
    std::thread *threads;
    int32_t threads_started;
    bool threads_tried;
    bool helper_tried;
    PartSolver helper; // the caller's thread's solver for parts it takes while waiting
};

// Lets the solves that follow, of regions within `n` old by `m` new bytes, spread
// their parts over up to `worker_count` threads (the caller's included; 0 = every
// usable CPU, 1 = the caller's thread alone, as when memory for the record runs
// out). Same reports, same truth values; events of parts that workers solved are
// not seen. No thread starts before the first part is offered, and where no part
// of such a region could be, nothing is attached: a small diff asks for no CPU
// count and no record.
void search_parts_attach(DiffSearch *search, int32_t worker_count, int32_t n, int32_t m);
// Stops and joins the workers and releases everything; the search runs on the
// caller's thread alone again. Nothing when none was attached.
void search_parts_detach(DiffSearch *search);
// diff_search_solve between an attach and a detach.
bool diff_search_solve_on_threads(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                                  int32_t worker_count);

// Test seam: parts are offered from splits decided at this iteration or later and
// when their old length times new length is at least `min_part_area`, so that
// small inputs reach the workers; negative values restore the defaults.
void search_parts_thresholds_for_tests(int32_t min_split_iteration, int64_t min_part_area);
// What the parts machinery did since the process started, for tests.
struct SearchPartsTally {
    uint64_t threads_started;
    uint64_t parts_solved_by_workers;
};
SearchPartsTally search_parts_tally();
