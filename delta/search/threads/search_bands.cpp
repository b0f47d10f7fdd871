#include "delta/search/threads/search_bands.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/cpu_pause.h"
#include "core/memory.h"
#include "core/numbers.h"
#include "delta/search/middle_snake_loop.h"

namespace {

constexpr uint64_t CLAIM_NEXT_MASK = 0xFFFFu;

// Slots kept on each side of a scratch lane's window, unset: a vector
// kernel's masked tail may address a little past its pass's diagonals.
constexpr int64_t SCRATCH_MARGIN = 16;

uint32_t claim_next(uint64_t word) {
    return static_cast<uint32_t>(word & CLAIM_NEXT_MASK);
}

uint32_t claim_count(uint64_t word) {
    return static_cast<uint32_t>((word >> 16) & CLAIM_NEXT_MASK);
}

// The first of lo, lo + 2, ... at or above `from` (the pass's parity kept).
int32_t first_at_or_above(int32_t lo, int32_t from) {
    return from <= lo ? lo : from + ((from - lo) & 1);
}

// The last of ..., hi - 2, hi at or below `to`.
int32_t last_at_or_below(int32_t hi, int32_t to) {
    return to >= hi ? hi : to - ((hi - to) & 1);
}

int32_t unset_value(uint32_t direction) {
    return direction == STORE_FORWARD ? STORE_FORWARD_UNSET : STORE_BACKWARD_UNSET;
}

// The diagonals band `band` owns: forward k in [*lo, *hi], backward the
// indices k + delta.
void band_bounds(const BandJob &job, int32_t band, int32_t *lo, int32_t *hi) {
    const int64_t span = job.k_span;
    *lo = static_cast<int32_t>(job.k_first + span * band / job.band_count);
    *hi = static_cast<int32_t>(job.k_first + span * (band + 1) / job.band_count - 1);
}

// The window a band's block reads: its diagonals widened by the block's depth
// and one neighbour on each side (forward; backward the same plus delta).
void band_window(const BandJob &job, int32_t band, int32_t *a, int32_t *b) {
    int32_t lo = 0;
    int32_t hi = 0;
    band_bounds(job, band, &lo, &hi);
    const int32_t widen = job.last - job.first + 1;
    *a = lo - widen;
    *b = hi + widen;
}

// Slots per scratch lane for a window from a to b in either direction.
uint32_t scratch_lane_length(const BandJob &job, int32_t band) {
    int32_t a = 0;
    int32_t b = 0;
    band_window(job, band, &a, &b);
    const int64_t slots = int64_t{b - a} / 2 + 2 + 2 * SCRATCH_MARGIN;
    return static_cast<uint32_t>(slots + (slots & 1));
}

// Centres the scratch's lanes of `direction` on the window that starts at
// diagonal a: slot t of the window's first diagonal's lane sits SCRATCH_MARGIN in.
void centre_lanes(DiagonalStore *view, uint32_t direction, int32_t a) {
    view->lane_shift[direction] =
        static_cast<int32_t>(int64_t{view->lane_length / 2} + (a >> 1) - SCRATCH_MARGIN);
}

// Fills the scratch lanes of `direction` over diagonals from a on: the store's
// values where its lanes reach, the unset marker elsewhere (never read there).
void copy_window(const DiagonalStore *store, DiagonalStore *view, uint32_t direction, int32_t a) {
    const int64_t half = store->lane_length / 2;
    const int64_t first = (a >> 1) - SCRATCH_MARGIN; // the lane's first slot, as an index
    const int64_t end = first + view->lane_length;
    const int64_t from = larger(first, -half);
    const int64_t to = smaller(end, half);
    const int32_t unset = unset_value(direction);
    for (int32_t parity = 0; parity < 2; ++parity) {
        const int32_t *source = store_lane(store, direction, parity);
        int32_t *lane = store_lane(view, direction, parity);
        for (int64_t t = first; t < smaller(from, end); ++t) {
            lane[t] = unset;
        }
        if (from < to) {
            std::memcpy(lane + from, source + from, static_cast<size_t>(to - from) * sizeof(int32_t));
        }
        for (int64_t t = larger(to, first); t < end; ++t) {
            lane[t] = unset;
        }
    }
}

// Writes the scratch's values of diagonals a..b of `direction` back to the store.
void publish_range(DiagonalStore *store, const DiagonalStore *view, uint32_t direction, int32_t a,
                   int32_t b) {
    const int64_t half = store->lane_length / 2;
    for (int32_t parity = 0; parity < 2; ++parity) {
        const int32_t d0 = a + ((a - parity) & 1);
        const int32_t d1 = b - ((b - parity) & 1);
        const int64_t from = larger(int64_t{d0 >> 1}, -half);
        const int64_t to = smaller(int64_t{d1 >> 1} + 1, half);
        if (from < to) {
            std::memcpy(store_lane(store, direction, parity) + from,
                        store_lane(view, direction, parity) + from,
                        static_cast<size_t>(to - from) * sizeof(int32_t));
        }
    }
}

// A band's block in its scratch: the window copied from the store, then each
// iteration's passes over the band's diagonals widened by the iterations left
// (their neighbours are exact one iteration earlier), up to the first meeting.
BandOutcome compute_band(const BandJob &job, int32_t band) {
    BandOutcome outcome{};
    int32_t lo = 0;
    int32_t hi = 0;
    int32_t a = 0;
    int32_t b = 0;
    band_bounds(job, band, &lo, &hi);
    band_window(job, band, &a, &b);
    const int32_t delta = job.region.delta;
    DiagonalStore *view = &job.scratch[band].view;
    view->lane_length = scratch_lane_length(job, band);
    view->slot_count = 4 * view->lane_length;
    centre_lanes(view, STORE_FORWARD, a);
    centre_lanes(view, STORE_BACKWARD, a + delta);
    copy_window(job.store, view, STORE_FORWARD, a);
    copy_window(job.store, view, STORE_BACKWARD, a + delta);
    for (int32_t t = job.first; t <= job.last; ++t) {
        const int32_t left = job.last - t;
        const int32_t reach_old = diagonal_reach(t, job.region.n);
        const int32_t reach_new = diagonal_reach(t, job.region.m);
        const int32_t f_lo = first_at_or_above(-reach_old, lo - left);
        const int32_t f_hi = last_at_or_below(reach_new, hi + left);
        if (f_lo <= f_hi) {
            outcome.visits += (f_hi - f_lo) / 2 + 1;
            outcome.meeting =
                job.kernel->forward(job.region, view, t, f_lo, f_hi, job.forward_overlap);
            if (outcome.meeting.found) {
                outcome.met_at = t;
                return outcome;
            }
        }
        const int32_t b_lo = first_at_or_above(-reach_new, lo - left + delta);
        const int32_t b_hi = last_at_or_below(reach_old, hi + left + delta);
        if (b_lo <= b_hi) {
            outcome.visits += (b_hi - b_lo) / 2 + 1;
            outcome.meeting =
                job.kernel->backward(job.region, view, t, b_lo, b_hi, !job.forward_overlap);
            if (outcome.meeting.found) {
                outcome.met_at = t;
                return outcome;
            }
        }
    }
    return outcome;
}

void publish_band(const BandJob &job, int32_t band) {
    int32_t lo = 0;
    int32_t hi = 0;
    band_bounds(job, band, &lo, &hi);
    const DiagonalStore *view = &job.scratch[band].view;
    publish_range(job.store, view, STORE_FORWARD, lo, hi);
    publish_range(job.store, view, STORE_BACKWARD, lo + job.region.delta, hi + job.region.delta);
}

// Takes and runs bands of the round `word` was read from until none is left;
// false when there was none to take. `me` numbers the thread for the tally.
bool take_bands(SearchBands *bands, uint64_t word, int32_t me) {
    bool took = false;
    while (claim_next(word) < claim_count(word)) {
        if (!bands->claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
            continue; // `word` now holds the counter's value, maybe another round's
        }
        const auto band = static_cast<int32_t>(claim_next(word));
        const BandJob &job = bands->job;
        if (job.phase == BAND_COMPUTE) {
            bands->results[band].outcome = compute_band(job, band);
            bands->results[band].outcome.ran = me;
        } else {
            publish_band(job, band);
        }
        bands->done.fetch_add(1, std::memory_order_release);
        took = true;
        word = bands->claim.load(std::memory_order_acquire);
    }
    return took;
}

// Whether a helper stays: the bands open, no part waiting for a thread, and
// the parts finished unchanged when it watches them.
bool helper_stays(const SearchBands *bands, const uint32_t *finished) {
    return bands->open.load(std::memory_order_seq_cst) &&
           bands->parts_waiting.load(std::memory_order_seq_cst) == 0 &&
           (finished == nullptr ||
            bands->parts_finished.load(std::memory_order_seq_cst) == *finished);
}

// A helper with nothing to take: sleeps until the counter moves on from
// `word` or it should leave.
void sleep_until_changed(SearchBands *bands, uint64_t word, const uint32_t *finished) {
    std::unique_lock<std::mutex> guard(bands->lock);
    bands->sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (helper_stays(bands, finished) && bands->claim.load(std::memory_order_seq_cst) == word) {
        bands->wake.wait(guard);
    }
    bands->sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

void wake_sleepers(SearchBands *bands) {
    if (bands->sleepers.load(std::memory_order_seq_cst) > 0) {
        { std::lock_guard<std::mutex> guard(bands->lock); }
        bands->wake.notify_all();
    }
}

void bands_close(SearchBands *bands) {
    if (bands != nullptr) {
        bands->open.store(false, std::memory_order_seq_cst);
        wake_sleepers(bands);
        bands->held.store(false, std::memory_order_release);
    }
}

// The searching thread's side of one round: hands out the job's bands, takes
// bands with the workers, and waits for the last one; the nanoseconds it
// waited.
int64_t run_round(SearchBands *bands, const BandJob &job) {
    bands->job = job;
    bands->done.store(0, std::memory_order_relaxed);
    ++bands->generation;
    const uint64_t word = (uint64_t{bands->generation} << 32) |
                          (static_cast<uint64_t>(job.band_count) << 16);
    bands->claim.store(word, std::memory_order_seq_cst);
    wake_sleepers(bands);
    take_bands(bands, word, 0);
    if (bands->done.load(std::memory_order_acquire) == job.band_count) {
        return 0;
    }
    const auto waiting = std::chrono::steady_clock::now();
    for (uint32_t spins = 0; bands->done.load(std::memory_order_acquire) != job.band_count;
         ++spins) {
        if (spins < static_cast<uint32_t>(BAND_SPIN_CHECKS)) {
            core_cpu_pause();
        } else {
            std::this_thread::yield(); // a worker holding a band lost its CPU
        }
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                waiting)
        .count();
}

Meeting one_iteration(const BandJob &job, int32_t i, int32_t *pass) {
    const int32_t reach_old = diagonal_reach(i, job.region.n);
    const int32_t reach_new = diagonal_reach(i, job.region.m);
    Meeting meeting = job.kernel->forward(job.region, job.store, i, -reach_old, reach_new,
                                          job.forward_overlap);
    if (!meeting.found) {
        *pass = 1;
        meeting = job.kernel->backward(job.region, job.store, i, -reach_new, reach_old,
                                       !job.forward_overlap);
    }
    return meeting;
}

// The diagonals the passes of iterations first..last visit (backward indices
// taken back to k = j - delta), into job->k_first and job->k_span.
void block_span(BandJob *job) {
    int32_t k_first = INT32_MAX;
    int32_t k_last = INT32_MIN;
    for (int32_t t = job->first; t <= job->last; ++t) {
        const int32_t reach_old = diagonal_reach(t, job->region.n);
        const int32_t reach_new = diagonal_reach(t, job->region.m);
        k_first = smaller(k_first, smaller(-reach_old, -reach_new - job->region.delta));
        k_last = larger(k_last, larger(reach_new, reach_old - job->region.delta));
    }
    job->k_first = k_first;
    job->k_span = k_last - k_first + 1;
}

// The bands a block of `span` diagonals and `depth` iterations is cut into for
// a team of `team` threads: one means it is not worth cutting.
int32_t band_count_for(const ThreadSettings *settings, int32_t span, int32_t depth, int32_t team) {
    if (team < 2) {
        return 1;
    }
    int64_t width = settings->band_width;
    if (width <= 0) {
        width = larger(int64_t{BAND_WIDTH_PER_BLOCK} * depth,
                       int64_t{span} / (int64_t{BANDS_PER_THREAD} * team));
    }
    return static_cast<int32_t>(smaller(larger(int64_t{span} / width, int64_t{1}),
                                        int64_t{BAND_MAX_COUNT}));
}

// The threads a block's bands may count on: every worker while no part keeps
// one busy, else those helping now (with none, the block stays on this thread).
int32_t team_of(const SearchBands *bands) {
    if (bands->parts_out.load(std::memory_order_relaxed) == 0) {
        return 1 + bands->workers;
    }
    return 1 + bands->helping.load(std::memory_order_relaxed);
}

// Gives every band of the job a scratch large enough; false when memory runs out.
bool ready_scratch(BandSearch *run, const BandJob &job) {
    for (int32_t band = 0; band < job.band_count; ++band) {
        BandScratch *scratch = &run->scratch[band];
        const uint64_t need = 4 * uint64_t{scratch_lane_length(job, band)};
        if (scratch->capacity >= need) {
            continue;
        }
        auto *slots = static_cast<int32_t *>(core_alloc(static_cast<size_t>(need) * sizeof(int32_t)));
        if (slots == nullptr) {
            return false;
        }
        core_free(scratch->view.slots);
        scratch->view.slots = slots;
        scratch->capacity = need;
    }
    return true;
}

// Prepares the store for every iteration up to `last` at once, as the loop
// would one by one; false (the store unchanged but for the diagonals past the
// reach, which are unset anyway) when its lanes cannot grow.
bool prepare_store(DiagonalStore *store, int32_t i, int32_t last) {
    if (diagonal_store_ready(store) < static_cast<uint32_t>(last)) {
        const bool out_of_memory = store->out_of_memory;
        if (!diagonal_store_reserve(store, static_cast<uint32_t>(last))) {
            // The one-thread search may never need the room: it is not its failure.
            store->out_of_memory = out_of_memory;
            store->prepared = static_cast<uint32_t>(i);
            return false;
        }
    }
    for (int32_t r = i + 1; r <= last; ++r) {
        diagonal_store_advance(store, static_cast<uint32_t>(r));
    }
    return true;
}

// The compute round of `job`: the earliest iteration any band met at (0: none).
int32_t compute_round(BandSearch *run, BandJob job) {
    job.phase = BAND_COMPUTE;
    run->tally.wait_ns += run_round(run->bands, job);
    int32_t earliest = 0;
    for (int32_t band = 0; band < job.band_count; ++band) {
        const BandOutcome &outcome = run->bands->results[band].outcome;
        run->tally.visits[smaller(outcome.ran, BAND_TALLY_THREADS - 1)] += outcome.visits;
        if (outcome.met_at != 0 && (earliest == 0 || outcome.met_at < earliest)) {
            earliest = outcome.met_at;
        }
    }
    return earliest;
}

void publish_round(BandSearch *run, BandJob job) {
    job.phase = BAND_PUBLISH;
    run->tally.wait_ns += run_round(run->bands, job);
    run->tally.iterations += job.last - job.first + 1;
}

// Runs iterations i..last in bands when they are wide enough: the last one
// run, its meeting in *meeting; i itself, run alone, when they are not.
int32_t run_block(BandSearch *run, int32_t i, int32_t last, Meeting *meeting, int32_t *pass) {
    BandJob job = run->job;
    const int32_t width = (diagonal_reach(i, job.region.n) + diagonal_reach(i, job.region.m)) / 2 + 1;
    const int32_t block = run->settings->band_block > 0 ? run->settings->band_block : BAND_BLOCK;
    job.first = i;
    job.last = smaller(smaller(last, i + (block - 1)),
                       larger(i, static_cast<int32_t>(smaller(job.store->max_iteration,
                                                              uint32_t{INT32_MAX}))));
    if (width < larger(run->settings->band_min_width, 1)) {
        *meeting = one_iteration(job, i, pass);
        return i;
    }
    block_span(&job);
    const int32_t depth = job.last - job.first + 1;
    // The bands are asked for at the first block worth cutting even for two
    // threads (a search that meets before starts no thread), and again at
    // every such block while another search holds them or no worker runs.
    if (run->bands == nullptr && band_count_for(run->settings, job.k_span, depth, 2) > 1) {
        run->bands = run->team->open(run->team->context);
    }
    job.band_count = run->bands == nullptr
                         ? 1
                         : band_count_for(run->settings, job.k_span, depth, team_of(run->bands));
    if (job.band_count < 2 || !ready_scratch(run, job) || !prepare_store(job.store, i, job.last)) {
        *meeting = one_iteration(job, i, pass);
        return i;
    }
    job.scratch = run->scratch;
    ++run->tally.blocks;
    const int32_t met_at = compute_round(run, job);
    if (met_at == 0) {
        publish_round(run, job);
        *meeting = Meeting{false, 0, 0, 0};
        return job.last;
    }
    // What the bands computed from the meeting on is dropped: the iterations
    // before it again (they meet nowhere), then it alone, as one thread runs it.
    ++run->tally.blocks_met;
    if (met_at > i) {
        job.last = met_at - 1;
        compute_round(run, job);
        publish_round(run, job);
    }
    *meeting = one_iteration(job, met_at, pass);
    return met_at;
}

} // namespace

bool search_bands_may_split(const ThreadSettings *settings, int32_t n, int32_t m, int32_t limit) {
    // Passes reach at most min(i, length) on either side, and i passes the
    // limit by one at most before the fallback.
    const int64_t top = int64_t{limit} + 1;
    const int64_t widest = ((n < top ? n : top) + (m < top ? m : top)) / 2 + 1;
    return widest >= settings->band_min_width && int64_t{n} * m >= settings->band_min_area;
}

void search_bands_begin(BandSearch *run, const BandTeam *team, const ThreadSettings *settings,
                        const DiffSearch *search, const SearchRegion &region) {
    run->team = team;
    run->settings = settings;
    run->bands = nullptr;
    run->tally = BandTally{};
    run->job = BandJob{};
    run->job.kernel = search->kernel;
    run->job.region = snake_region_of(search, region);
    run->job.store = search->store;
    run->job.forward_overlap = overlap_in_forward_pass(run->job.region.delta);
}

int32_t search_bands_run(BandSearch *run, int32_t i, int32_t last, Meeting *meeting,
                         int32_t *pass) {
    return run_block(run, i, last, meeting, pass);
}

void search_bands_finish(BandSearch *run, BandTally *tally) {
    bands_close(run->bands);
    run->bands = nullptr;
    for (BandScratch &scratch : run->scratch) {
        core_free(scratch.view.slots);
        scratch = BandScratch{};
    }
    band_tally_add(tally, run->tally);
}

void band_tally_add(BandTally *tally, const BandTally &more) {
    tally->iterations += more.iterations;
    tally->blocks += more.blocks;
    tally->blocks_met += more.blocks_met;
    tally->wait_ns += more.wait_ns;
    for (int32_t t = 0; t < BAND_TALLY_THREADS; ++t) {
        tally->visits[t] += more.visits[t];
    }
}

void band_tally_statistics(const BandTally &tally, DiffStatistics *statistics) {
    statistics->iterations_split += tally.iterations;
    statistics->band_blocks += tally.blocks;
    statistics->band_blocks_met += tally.blocks_met;
    statistics->band_wait_ns += tally.wait_ns;
    for (int32_t t = 0; t < BAND_TALLY_THREADS; ++t) {
        statistics->band_visits[t] += tally.visits[t];
    }
}

bool search_bands_hold(SearchBands *bands, int32_t workers) {
    bool free = false;
    if (!bands->held.compare_exchange_strong(free, true, std::memory_order_acquire)) {
        return false;
    }
    bands->workers = workers;
    bands->next_helper.store(0, std::memory_order_relaxed);
    bands->open.store(true, std::memory_order_seq_cst);
    return true;
}

void search_bands_help(SearchBands *bands, const uint32_t *finished) {
    const int32_t me = 1 + bands->next_helper.fetch_add(1, std::memory_order_relaxed);
    bands->helping.fetch_add(1, std::memory_order_seq_cst);
    uint32_t idle = 0;
    while (helper_stays(bands, finished)) {
        const uint64_t word = bands->claim.load(std::memory_order_acquire);
        if (take_bands(bands, word, me)) {
            idle = 0;
        } else if (++idle < static_cast<uint32_t>(BAND_SPIN_CHECKS)) {
            core_cpu_pause();
        } else {
            sleep_until_changed(bands, word, finished);
            idle = 0;
        }
    }
    bands->helping.fetch_sub(1, std::memory_order_seq_cst);
}

void search_bands_parts_changed(SearchBands *bands, int32_t waiting, int32_t out) {
    bands->parts_waiting.fetch_add(waiting, std::memory_order_seq_cst);
    bands->parts_out.fetch_add(out, std::memory_order_seq_cst);
    if (out < 0) {
        bands->parts_finished.fetch_add(1, std::memory_order_seq_cst);
    }
    wake_sleepers(bands);
}
