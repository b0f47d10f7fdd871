#include "delta/search/threads/search_wave.h"

#include <thread>

#include "core/cpu_pause.h"
#include "core/numbers.h"
#include "delta/search/middle_snake_loop.h"

namespace {

constexpr uint64_t CLAIM_NEXT_MASK = 0xFFFFu;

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
Meeting run_split_iteration(SearchWave *wave, int32_t chunk_count, int32_t *pass) {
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
    *pass = 1;
    for (int32_t c = 0; c < chunk_count; ++c) {
        if (wave->chunks[c].backward.found) {
            return wave->chunks[c].backward;
        }
    }
    return Meeting{false, 0, 0, 0};
}

Meeting one_thread_iteration(const WaveJob &job, int32_t *pass) {
    Meeting meeting = job.kernel->forward(job.region, job.store, job.i, -job.reach_old,
                                          job.reach_new, job.forward_overlap);
    if (!meeting.found) {
        *pass = 1;
        meeting = job.kernel->backward(job.region, job.store, job.i, -job.reach_new,
                                       job.reach_old, !job.forward_overlap);
    }
    return meeting;
}

// Splits the job's iteration when it is wide enough for two chunks or more:
// true, with its meeting in *meeting.
bool split_iteration(SearchWave *wave, const ThreadSettings *settings, WaveJob job,
                     Meeting *meeting, int32_t *pass) {
    const int32_t k_first = smaller(-job.reach_old, -job.reach_new - job.region.delta);
    const int32_t k_last = larger(job.reach_new, job.reach_old - job.region.delta);
    const int32_t chunk_count = chunks_for(wave, settings, k_last - k_first + 1);
    if (chunk_count < 2) {
        return false;
    }
    job.k_first = k_first;
    job.k_span = k_last - k_first + 1;
    wave->job = job;
    *meeting = run_split_iteration(wave, chunk_count, pass);
    return true;
}

} // namespace

bool search_wave_may_split(const ThreadSettings *settings, int32_t n, int32_t m, int32_t limit) {
    // Passes reach at most min(i, length) on either side, and i passes the
    // limit by one at most before the fallback.
    const int64_t top = int64_t{limit} + 1;
    const int64_t widest = ((n < top ? n : top) + (m < top ? m : top)) / 2 + 1;
    return widest >= settings->wave_min_width && int64_t{n} * m >= settings->wave_min_area;
}

void search_wave_begin(WaveSearch *run, const WaveTeam *team, const ThreadSettings *settings,
                       const DiffSearch *search, const SearchRegion &region) {
    *run = WaveSearch{};
    run->team = team;
    run->settings = settings;
    run->job.kernel = search->kernel;
    run->job.region = snake_region_of(search, region);
    run->job.store = search->store;
    run->job.forward_overlap = overlap_in_forward_pass(run->job.region.delta);
}

Meeting search_wave_iterate(WaveSearch *run, int32_t i, int32_t reach_old, int32_t reach_new,
                            int32_t *pass) {
    WaveJob &job = run->job;
    job.i = i;
    job.reach_old = reach_old;
    job.reach_new = reach_new;
    // The wave is asked for at the first iteration wide enough to split (a
    // search that meets before starts no thread), and stays null when no
    // worker runs.
    const int32_t width = (reach_old + reach_new) / 2 + 1;
    const bool wide = width >= larger(run->settings->wave_min_width, 1);
    if (!run->asked && wide) {
        run->asked = true;
        run->wave = run->team->open(run->team->context);
    }
    Meeting meeting{false, 0, 0, 0};
    if (run->wave != nullptr && wide &&
        split_iteration(run->wave, run->settings, job, &meeting, pass)) {
        ++run->iterations_split;
    } else {
        meeting = one_thread_iteration(job, pass);
    }
    return meeting;
}

int64_t search_wave_finish(WaveSearch *run) {
    wave_close(run->wave);
    run->wave = nullptr;
    return run->iterations_split;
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
