// One middle-snake search's wide iterations spread over the diff's workers in
// bands of diagonals, while that search is the diff's only work and the
// workers would wait.
//
// A diagonal's value at iteration t depends only on its two neighbours at
// t - 1 (and, for the overlap test, on the other direction's value of the
// same diagonal), so a block of iterations first..last can run in bands: the
// diagonals the block visits are cut into contiguous bands (more bands than
// threads, taken in order through one counter), and each band copies the
// store's values over its diagonals widened by the block's depth on each side
// into a scratch of its own, runs the block there over the shrinking
// trapezoid (its neighbours' edge diagonals again: the same values they
// compute), and, once every band has run (so every copy was taken), writes
// back only its own diagonals. Two agreements per block, not two per
// iteration. Blocks end where the loop must look: at progress checks, at the
// limit (middle_snake_loop.h's block_last). A band stops at its first
// meeting; when any band met, the block is run again up to the iteration
// before the earliest meeting, and that iteration by the searching thread
// alone, so that the store ends as the one-thread search leaves it.
//
// Narrow iterations (and blocks that would not cut into two bands, or that
// no idle thread would help with) run on the searching thread alone, one at a
// time. The workers are the parts' threads (search_threads.h), and the bands
// one record the diff's searches share: the caller's, or a worker's while the
// others would wait; one search holds them at a time. They are asked for at
// the first block worth cutting, so a search that meets before starts no
// thread. A thread with no part to take (a worker, or the caller waiting for
// a part) takes bands while they are open, spins a while when there is none
// (never more threads than usable CPUs), then sleeps until the next round, a
// part offered or finished, or the close; it leaves for a part offered.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "delta/search/diff_search.h"
#include "delta/search/search_limits.h"
#include "delta/search/search_settings.h"
#include "delta/search/threads/thread_settings.h"

// A band's scratch: the four lanes of its window of diagonals, seen by the
// passes as a store of their own (lane_shift centres it on the window).
struct BandScratch {
    DiagonalStore view;
    uint64_t capacity; // slots allocated at view.slots
};

enum BandPhase : int32_t {
    BAND_COMPUTE = 0, // copy the window, run the block in scratch
    BAND_PUBLISH = 1, // write the band's own diagonals back to the store
};

// One round of a block as the bands see it; written by the searching thread
// before the round's bands are handed out, read by whoever takes one.
struct BandJob {
    const SearchKernel *kernel;
    SnakeRegion region;
    DiagonalStore *store;
    bool forward_overlap;
    int32_t first; // the block's iterations
    int32_t last;
    int32_t k_first; // the lowest diagonal any pass of the block visits (backward: k = j - delta)
    int32_t k_span;  // diagonals from k_first to the highest, both parities
    int32_t band_count;
    int32_t phase;
    BandScratch *scratch; // one per band
};

// Apart from each other's cache lines (the record is allocated on the heap's
// own alignment, so gaps keep them apart rather than alignas).
inline constexpr size_t BAND_LINE_GAP = 64;

struct BandOutcome {
    int64_t visits;  // diagonals its passes covered
    Meeting meeting; // the band's first, at iteration met_at
    int32_t met_at;  // 0: none
    int32_t ran;     // the thread that ran it: 0 the searching one, then the workers as they came
};

struct BandResult {
    BandOutcome outcome;
    char gap[BAND_LINE_GAP - sizeof(BandOutcome) % BAND_LINE_GAP];
};

// Lives inside the record of parts, made in place; never copied or moved.
struct SearchBands {
    std::atomic<bool> held{false}; // a search runs its blocks in these bands
    std::atomic<bool> open{false};
    char gap_before_claim[BAND_LINE_GAP];
    // The bands of the current round: generation << 32 | count << 16 | next.
    std::atomic<uint64_t> claim{0};
    char gap_before_done[BAND_LINE_GAP];
    std::atomic<int32_t> done{0}; // bands of the round finished
    std::atomic<int32_t> sleepers{0};
    std::atomic<int32_t> next_helper{0}; // numbers the helpers as they join
    std::atomic<int32_t> helping{0};     // threads inside search_bands_help
    // Changed by the parts: offered and not taken (helpers leave for them),
    // and finished (the caller's thread leaves to look at the one it awaits).
    std::atomic<int32_t> parts_waiting{0};
    std::atomic<int32_t> parts_out{0}; // offered or taken, not finished
    std::atomic<uint32_t> parts_finished{0};
    int32_t workers; // the diff's worker threads
    char gap_after_done[BAND_LINE_GAP];
    std::mutex lock; // for sleeping only
    std::condition_variable wake;
    // Only the searching thread writes these, while no band is out.
    uint32_t generation;
    BandJob job;
    BandResult results[BAND_MAX_COUNT];
};

// How the searching thread gets its helpers: `open` starts the workers the
// first time and holds and opens `SearchBands` for them (search_bands_hold),
// or gives null when no worker runs or another search holds them.
struct BandTeam {
    SearchBands *(*open)(void *context);
    void *context;
};

// What the bands did over the searches that took them.
struct BandTally {
    int64_t iterations; // run in bands
    int64_t blocks;
    int64_t blocks_met;      // blocks run again for a meeting
    int64_t wait_ns;         // the searching thread waited for others' bands
    int64_t visits[BAND_TALLY_THREADS]; // by thread: 0 the searching one, then the workers
};

void band_tally_add(BandTally *tally, const BandTally &more);
// Adds the tally to the diff's statistics.
void band_tally_statistics(const BandTally &tally, DiffStatistics *statistics);

// Whether a search of this region may reach an iteration wide enough to cut.
bool search_bands_may_split(const ThreadSettings *settings, int32_t n, int32_t m, int32_t limit);

// One search's use of the bands, on the searching thread: readied by
// search_bands_begin, then the block runner of the middle-snake loop
// (middle_snake_loop.h) that DiffSearch::wide lends: search_bands_run runs
// iterations i to at most `last`, in bands when they are wide enough, and
// search_bands_finish closes the bands for the next search.
struct BandSearch {
    const BandTeam *team;
    const ThreadSettings *settings;
    BandJob job;
    SearchBands *bands; // null until a block worth cutting got them
    BandScratch scratch[BAND_MAX_COUNT];
    BandTally tally;
};
void search_bands_begin(BandSearch *run, const BandTeam *team, const ThreadSettings *settings,
                        const DiffSearch *search, const SearchRegion &region);
int32_t search_bands_run(BandSearch *run, int32_t i, int32_t last, Meeting *meeting,
                         int32_t *pass);
// Closes the bands, frees the scratch and adds what they did to `tally`.
void search_bands_finish(BandSearch *run, BandTally *tally);

// For the team's `open`: holds the bands for one search and opens them to
// the `workers` threads beside it; false when another search holds them.
bool search_bands_hold(SearchBands *bands, int32_t workers);
inline bool search_bands_are_open(const SearchBands *bands) {
    return bands->open.load(std::memory_order_acquire);
}
// A thread with no part to take: takes bands until they close, a part is
// offered, or (when `finished` is not null) the count of finished parts moves
// on from *finished.
void search_bands_help(SearchBands *bands, const uint32_t *finished);
// The parts changed: `waiting` more (or fewer) wait for a thread, `out` more
// (or fewer) are offered or taken; helpers asleep look again.
void search_bands_parts_changed(SearchBands *bands, int32_t waiting, int32_t out);
