#include "delta/search/threads/search_wave.h"

#include <thread>

#include "core/cpu_pause.h"
#include "core/numbers.h"
#include "delta/search/search_steps.h"

namespace {

constexpr uint64_t CLAIM_NEXT_MASK = 0xFFFFu;

std::atomic<uint64_t> tally_iterations_split{0};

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

// Both passes over the diagonals k_lo..k_hi of the job's iteration (backward:
// the indices k + delta of those diagonals); the backward one only when the
// forward one did not meet, as in the one-thread search.
WaveChunk run_chunk(const WaveJob &job, int32_t chunk) {
    const int64_t span = job.k_span;
    const auto k_lo = static_cast<int32_t>(job.k_first + span * chunk / job.chunk_count);
    const auto k_hi = static_cast<int32_t>(job.k_first + span * (chunk + 1) / job.chunk_count - 1);
    WaveChunk result{};
    const int32_t first = first_at_or_above(-job.reach_old, k_lo);
    const int32_t last = last_at_or_below(job.reach_new, k_hi);
    if (first <= last) {
        result.forward = job.kernel->forward(job.region, job.store, job.i, first, last,
                                             job.forward_overlap);
        if (result.forward.found) {
            return result;
        }
    }
    const int32_t delta = job.region.delta;
    const int32_t j_first = first_at_or_above(-job.reach_new, k_lo + delta);
    const int32_t j_last = last_at_or_below(job.reach_old, k_hi + delta);
    if (j_first <= j_last) {
        result.backward = job.kernel->backward(job.region, job.store, job.i, j_first, j_last,
                                               !job.forward_overlap);
    }
    return result;
}

// Takes and runs chunks of the iteration `word` was read from until none is
// left; false when there was none to take.
bool take_chunks(SearchWave *wave, uint64_t word) {
    bool took = false;
    while (claim_next(word) < claim_count(word)) {
        if (!wave->claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
            continue; // `word` now holds the counter's value, maybe another iteration's
        }
        const auto chunk = static_cast<int32_t>(claim_next(word));
        wave->chunks[chunk] = run_chunk(wave->job, chunk);
        wave->done.fetch_add(1, std::memory_order_release);
        took = true;
        word = wave->claim.load(std::memory_order_acquire);
    }
    return took;
}

// A worker with nothing to take: sleeps until the counter moves on from `word`
// or the wave closes.
void sleep_until_changed(SearchWave *wave, uint64_t word) {
    std::unique_lock<std::mutex> guard(wave->lock);
    wave->sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (wave->open.load(std::memory_order_seq_cst) &&
           wave->claim.load(std::memory_order_seq_cst) == word) {
        wave->wake.wait(guard);
    }
    wave->sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

void wake_sleepers(SearchWave *wave) {
    if (wave->sleepers.load(std::memory_order_seq_cst) > 0) {
        { std::lock_guard<std::mutex> guard(wave->lock); }
        wave->wake.notify_all();
    }
}

void wave_close(SearchWave *wave) {
    if (wave != nullptr) {
        wave->open.store(false, std::memory_order_seq_cst);
        wake_sleepers(wave);
    }
}

// The chunks an iteration of `span` diagonals (both parities) is cut into:
// one means it is not worth cutting.
int32_t chunks_for(const SearchWave *wave, const ThreadSettings *settings, int32_t span) {
    const int32_t per_chunk = larger(settings->wave_chunk_width, 1);
    const int32_t most = smaller(WAVE_MAX_CHUNKS, WAVE_CHUNKS_PER_THREAD * wave->team);
    return smaller(larger(span / 2 / per_chunk, 1), most);
}

// The searching thread's side of one split iteration: hands out the job, takes
// chunks with the workers, waits for the last one, and picks the meeting the
// one-thread search would have found first.
Meeting run_split_iteration(SearchWave *wave, int32_t chunk_count) {
    wave->job.chunk_count = chunk_count;
    wave->done.store(0, std::memory_order_relaxed);
    ++wave->generation;
    const uint64_t word = (uint64_t{wave->generation} << 32) |
                          (static_cast<uint64_t>(chunk_count) << 16);
    wave->claim.store(word, std::memory_order_seq_cst);
    wake_sleepers(wave);
    take_chunks(wave, word);
    for (uint32_t spins = 0; wave->done.load(std::memory_order_acquire) != chunk_count; ++spins) {
        if (spins < static_cast<uint32_t>(WAVE_SPIN_CHECKS)) {
            core_cpu_pause();
        } else {
            std::this_thread::yield(); // a worker holding a chunk lost its CPU
        }
    }
    for (int32_t c = 0; c < chunk_count; ++c) {
        if (wave->chunks[c].forward.found) {
            return wave->chunks[c].forward;
        }
    }
    for (int32_t c = 0; c < chunk_count; ++c) {
        if (wave->chunks[c].backward.found) {
            return wave->chunks[c].backward;
        }
    }
    return Meeting{false, 0, 0, 0};
}

Meeting one_thread_iteration(const WaveJob &job) {
    Meeting meeting = job.kernel->forward(job.region, job.store, job.i, -job.reach_old,
                                          job.reach_new, job.forward_overlap);
    if (!meeting.found) {
        meeting = job.kernel->backward(job.region, job.store, job.i, -job.reach_new,
                                       job.reach_old, !job.forward_overlap);
    }
    return meeting;
}

// Splits the job's iteration when it is wide enough for two chunks or more:
// true, with its meeting in *meeting.
bool split_iteration(SearchWave *wave, const ThreadSettings *settings, WaveJob job,
                     Meeting *meeting) {
    const int32_t k_first = smaller(-job.reach_old, -job.reach_new - job.region.delta);
    const int32_t k_last = larger(job.reach_new, job.reach_old - job.region.delta);
    const int32_t chunk_count = chunks_for(wave, settings, k_last - k_first + 1);
    if (chunk_count < 2) {
        return false;
    }
    job.k_first = k_first;
    job.k_span = k_last - k_first + 1;
    wave->job = job;
    *meeting = run_split_iteration(wave, chunk_count);
    return true;
}

// How the iterations ended.
enum WaveEnd : int32_t { WAVE_MET, WAVE_PASSED_LIMIT, WAVE_FAILED };

struct WaveOutcome {
    int32_t end;
    int32_t i;
    int32_t reach_old;
    int32_t reach_new;
    int32_t limit;
    Meeting meeting;
    uint64_t iterations_split;
};

// The iterations of one search. `*wave` is asked for at the first iteration
// wide enough to split (a search that meets before starts no thread), and
// stays null when no worker runs.
WaveOutcome iterate(const WaveTeam *team, const ThreadSettings *settings, DiffSearch *search,
                    WaveJob job, int32_t limit, int32_t first, SearchWave **wave) {
    const int32_t n = job.region.n;
    const int32_t m = job.region.m;
    const int32_t split_width = larger(settings->wave_min_width, 1);
    bool asked = false;
    SearchWave *team_wave = nullptr; // *wave, kept here
    uint64_t split = 0;
    for (int32_t i = first;; ++i) {
        job.i = i;
        job.reach_old = diagonal_reach(i, n);
        job.reach_new = diagonal_reach(i, m);
        const int32_t width = (job.reach_old + job.reach_new) / 2 + 1;
        if (!asked && width >= split_width) {
            asked = true;
            *wave = team->open(team->context);
            team_wave = *wave;
        }
        Meeting meeting{false, 0, 0, 0};
        if (team_wave != nullptr && width >= split_width &&
            split_iteration(team_wave, settings, job, &meeting)) {
            ++split;
        } else {
            meeting = one_thread_iteration(job);
        }
        if (meeting.found) {
            return WaveOutcome{WAVE_MET, i, job.reach_old, job.reach_new, limit, meeting, split};
        }
        if (passes_limit(search, i, n, m, job.reach_old, job.reach_new, &limit, nullptr)) {
            return WaveOutcome{WAVE_PASSED_LIMIT, i, job.reach_old, job.reach_new, limit, meeting,
                               split};
        }
        if (diff_search_stopped(search) ||
            !diagonal_store_advance(job.store, static_cast<uint32_t>(i) + 1u)) {
            return WaveOutcome{WAVE_FAILED, i, 0, 0, limit, meeting, split};
        }
    }
}

} // namespace

bool search_wave_may_split(const ThreadSettings *settings, int32_t n, int32_t m, int32_t limit) {
    // Passes reach at most min(i, length) on either side, and i passes the
    // limit by one at most before the fallback.
    const int64_t top = int64_t{limit} + 1;
    const int64_t widest = ((n < top ? n : top) + (m < top ? m : top)) / 2 + 1;
    return widest >= settings->wave_min_width && int64_t{n} * m >= settings->wave_min_area;
}

bool search_wave_find_middle_snake(const WaveTeam *team, const ThreadSettings *settings,
                                   DiffSearch *search, int32_t x0, int32_t n, int32_t y0,
                                   int32_t m, int32_t limit, int32_t first) {
    DiagonalStore *store = search->store;
    WaveJob job{};
    job.kernel = search->kernel;
    job.region =
        SnakeRegion{search->old_view->data + x0, search->new_view->data + y0, n, m, n - m};
    job.store = store;
    job.forward_overlap = (static_cast<uint32_t>(job.region.delta) &
                           SEARCH_FORWARD_OVERLAP_BITS) == SEARCH_FORWARD_OVERLAP_BITS;
    SearchWave *wave = nullptr;
    const WaveOutcome out = iterate(team, settings, search, job, limit, first, &wave);
    wave_close(wave);
    if (out.iterations_split != 0) {
        tally_iterations_split.fetch_add(out.iterations_split, std::memory_order_relaxed);
    }
    if (out.end == WAVE_MET) {
        return split_at_meeting(search, x0, n, y0, m, out.i, out.limit, out.meeting);
    }
    if (out.end == WAVE_PASSED_LIMIT) {
        return fall_back(search, x0, n, y0, m, out.i, out.reach_old, out.reach_new, out.limit);
    }
    return false;
}

void search_wave_open(SearchWave *wave, int32_t helpers) {
    wave->team = helpers + 1;
    wave->open.store(true, std::memory_order_seq_cst);
}

void search_wave_help(SearchWave *wave) {
    uint32_t idle = 0;
    while (wave->open.load(std::memory_order_acquire)) {
        const uint64_t word = wave->claim.load(std::memory_order_acquire);
        if (take_chunks(wave, word)) {
            idle = 0;
        } else if (++idle < static_cast<uint32_t>(WAVE_SPIN_CHECKS)) {
            core_cpu_pause();
        } else {
            sleep_until_changed(wave, word);
            idle = 0;
        }
    }
}

uint64_t search_wave_tally() {
    return tally_iterations_split.load(std::memory_order_relaxed);
}
