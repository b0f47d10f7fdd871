// One middle-snake search's wide iterations split over the diff's workers (the
// wave), while that search is the diff's only work and the workers would wait.
//
// An iteration whose pass covers at least `wave_min_width` diagonals is cut,
// by diagonal, into chunks with the same bounds for the forward and the
// backward pass; the threads take the chunks in order through one counter and
// run the kernel's passes on each. A pass reads, besides the diagonals it
// writes, only the other parity (last iteration's values) and, backward, the
// forward values of its own chunk, so the chunks are independent and every
// value read later is the one-thread search's. The meeting is the one that
// search finds first: the lowest chunk's forward meeting, else the lowest
// chunk's backward one (only slots past it differ, and nothing reads those).
// The wave is a runner of the middle-snake loop: the progress and limit
// checks and the store's growth stay on the searching thread, in the loop,
// between iterations.
//
// The workers are the parts' threads (search_threads.h): the wave opens when
// the search first reaches that width, and closes before the search
// returns; a worker takes chunks while it is open, spins a while when there is
// none, then sleeps until the next iteration or the close.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "delta/search/diff_search.h"
#include "delta/search/search_limits.h"
#include "delta/search/threads/thread_settings.h"

// One iteration as the chunks see it; written by the searching thread before
// the iteration's chunks are handed out, read by whoever takes one.
struct WaveJob {
    const SearchKernel *kernel;
    SnakeRegion region;
    DiagonalStore *store;
    int32_t i;
    int32_t reach_old;
    int32_t reach_new;
    bool forward_overlap;
    int32_t k_first; // the lowest diagonal either pass visits
    int32_t k_span;  // diagonals from k_first to the highest, both parities
    int32_t chunk_count;
};

// Apart from each other's cache lines (the record is allocated on the heap's
// own alignment, so gaps keep them apart rather than alignas).
inline constexpr size_t WAVE_LINE_GAP = 64;

struct WaveChunk {
    Meeting forward;
    Meeting backward; // not searched when the forward pass met
    char gap[WAVE_LINE_GAP - 2 * sizeof(Meeting)];
};

// Lives inside the record of parts, made in place; never copied or moved.
struct SearchWave {
    std::atomic<bool> open{false};
    char gap_before_claim[WAVE_LINE_GAP];
    // The chunks of the current iteration: generation << 32 | count << 16 | next.
    std::atomic<uint64_t> claim{0};
    char gap_before_done[WAVE_LINE_GAP];
    std::atomic<int32_t> done{0}; // chunks of the iteration finished
    std::atomic<int32_t> sleepers{0};
    char gap_after_done[WAVE_LINE_GAP];
    std::mutex lock; // for sleeping only
    std::condition_variable wake;
    // Only the searching thread writes these, while no chunk is out.
    int32_t team; // threads that take chunks, the searching one included
    uint32_t generation;
    WaveJob job;
    WaveChunk chunks[WAVE_MAX_CHUNKS];
};

// How the searching thread gets its helpers: `open` starts the workers the
// first time and opens `SearchWave` for them (search_wave_open), or gives null
// when no worker runs.
struct WaveTeam {
    SearchWave *(*open)(void *context);
    void *context;
};

// Whether a search of this region may reach an iteration wide enough to split.
bool search_wave_may_split(const ThreadSettings *settings, int32_t n, int32_t m, int32_t limit);

// One search's use of the wave, on the searching thread: readied by
// search_wave_begin, then the runner of the middle-snake loop
// (middle_snake_loop.h) that DiffSearch::wide lends: search_wave_iterate runs
// iteration i, split over the team when it is wide enough, and
// search_wave_finish closes the wave for the next search.
struct WaveSearch {
    const WaveTeam *team;
    const ThreadSettings *settings;
    WaveJob job;
    SearchWave *wave; // null until the first wide iteration, or when no worker runs
    bool asked;
    int64_t iterations_split;
};
void search_wave_begin(WaveSearch *run, const WaveTeam *team, const ThreadSettings *settings,
                       const DiffSearch *search, const SearchRegion &region);
Meeting search_wave_iterate(WaveSearch *run, int32_t i, int32_t reach_old, int32_t reach_new,
                            int32_t *pass);
// The iterations it split.
int64_t search_wave_finish(WaveSearch *run);

// For the team's `open`: lets `helpers` workers take chunks from now on.
void search_wave_open(SearchWave *wave, int32_t helpers);
inline bool search_wave_is_open(const SearchWave *wave) {
    return wave->open.load(std::memory_order_acquire);
}
// A worker: takes chunks until the wave closes.
void search_wave_help(SearchWave *wave);
