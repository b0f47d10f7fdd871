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
// A thread with no part to take (a worker, or the caller's waiting for one)
// helps the one search that holds the bands (search_bands.h): a wide search
// of the caller's or of a worker's runs its wide iterations in bands over the
// threads that would otherwise wait.
//
// A worker whose part fails (memory, a refused store, a stop) gives it up and
// the caller's thread solves it in place, as the one-thread search would. When
// the search ends, for any reason, the workers are told to stop and joined.
// Workers never touch the caller's sink.
//
// What the recordings hold waiting for their replay, packed and folded
// (part_recording.h), and what the workers' searches keep beside them (the
// grids of the bit-parallel engine) is capped by the diff's budget (the
// settings' memory per worker, times the workers): a recording that would pass
// it is given up like a failed one, grids that would pass it are not built
// (their region stays with the visits), and while it is spent the workers take
// no new part, so the caller's thread solves the parts in place.
//
// The layer reaches the search through its hooks (diff_search.h) alone, and
// attaching costs nothing: the CPU count is asked, the record of parts made
// and the threads started at the first part worth a worker or the first
// iteration worth splitting. A search that reaches neither, or a worker count
// of 1, asks the system nothing.
#pragma once

#include <cstdint>

#include "delta/search/diff_search.h"
#include "delta/search/search_settings.h"
#include "delta/search/threads/search_bands.h"
#include "delta/search/threads/thread_settings.h"

struct SearchParts; // the parts and the workers, made at the first part worth a worker

// What attaching leaves with the caller: lives on its stack from attach to
// detach, and is not moved (the search keeps its address).
struct ThreadAttachment {
    ThreadSettings settings;
    int32_t worker_count; // as asked: 0 = every usable CPU
    SearchParts *parts;   // null until the first part worth a worker
    bool declined;        // that part found no second thread: no record is tried again
    DiffSearch *search;   // the caller's
    BandTeam team;        // how the bands get their workers (the record of parts)
    WideRunner wide;      // what the caller's search runs its wide iterations with
    BandSearch band_search;
    BandTally band_tally;   // over the searches that took the bands
    int64_t caller_reserve; // what the caller's own work may still map
};

// Lets the solves that follow, of regions within `n` old by `m` new bytes,
// spread their parts over up to `worker_count` threads (the caller's included;
// 0 = every usable CPU, 1 = the caller's thread alone, as when memory for the
// record runs out). Same reports, same truth values; events of parts that
// workers solved are not seen. Where no part of such a region could reach a
// worker, no hook is set at all.
// Under an address-space limit, workers start only as far as they fit beside
// `caller_reserve`, the bytes the caller's own work may still map.
void search_threads_attach(ThreadAttachment *attachment, DiffSearch *search,
                           int32_t worker_count, const ThreadSettings *settings, int32_t n,
                           int32_t m, int64_t caller_reserve);
// Stops and joins the workers and releases everything; the search runs on the
// caller's thread alone again. What the threads did is added to `statistics`
// when it is not null.
void search_threads_detach(ThreadAttachment *attachment, DiffSearch *search,
                           DiffStatistics *statistics);
